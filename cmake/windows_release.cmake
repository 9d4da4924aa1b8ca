# What the Windows binaries carry as a release: a version resource, a stated
# minimum Windows, a stack protector, debug info in files of their own beside
# stripped binaries, and the same bytes from the same tree in any folder.

# Windows 7 SP1 (NT 6.1) is the oldest release the binaries are made and
# documented for; the imports alone would load on Vista, which nothing here
# tests.
set(VELMORA_WINDOWS_MINIMUM_MAJOR 6)
set(VELMORA_WINDOWS_MINIMUM_MINOR 1)
set(VELMORA_COPYRIGHT "Copyright (c) 2026-2027 The Velmora developers")

enable_language(RC)

# Paths inside the binaries and their debug files are relative to the source
# and build folders; the build folder's own mapping wins where it lies inside
# the source tree (GCC tries the last matching map first).
add_compile_options(
  $<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>)
# The stack protector's guard and handler come from libssp, linked statically.
add_link_options(
  -fstack-protector-strong
  -Wl,--no-insert-timestamp
  -Wl,--major-os-version,${VELMORA_WINDOWS_MINIMUM_MAJOR},--minor-os-version,${VELMORA_WINDOWS_MINIMUM_MINOR}
  -Wl,--major-subsystem-version,${VELMORA_WINDOWS_MINIMUM_MAJOR},--minor-subsystem-version,${VELMORA_WINDOWS_MINIMUM_MINOR}
  -Wl,--dynamicbase,--nxcompat)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_link_options(-Wl,--high-entropy-va)
endif()

# velmora_release_binary(TARGET FILE_DESCRIPTION): the target gets a version
# resource and its PE image version from project(VERSION), and after each link its debug info moves
# into <file>.debug beside it, which the stripped file names through
# .gnu_debuglink (gdb and other DWARF readers find it there).
function(velmora_release_binary target description)
  get_target_property(type ${target} TYPE)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  if(type STREQUAL "EXECUTABLE")
    set(VELMORA_FILE_TYPE VFT_APP)
    set(VELMORA_ORIGINAL_FILENAME ${name}.exe)
  else()
    set(VELMORA_FILE_TYPE VFT_DLL)
    set(VELMORA_ORIGINAL_FILENAME ${name}.dll)
  endif()
  set(VELMORA_INTERNAL_NAME ${name})
  set(VELMORA_FILE_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/version_resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The PE image version: CMake passes a library's VERSION to the linker; for
  # a program VERSION would also rename the file, so the flag goes after the
  # default 0.0 that CMake gives programs.
  if(type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE
      -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})
  else()
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  endif()

  # objcopy and strip write the time into the PE header unless told a date:
  # the one the linker leaves (--no-insert-timestamp), 0.
  set(file $<TARGET_FILE_NAME:${target}>)
  set(fixed_date ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${fixed_date} ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${fixed_date} ${CMAKE_STRIP} --strip-debug --strip-unneeded ${file}
    COMMAND ${fixed_date} ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION debug COMPONENT debug)
endfunction()
