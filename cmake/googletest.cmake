# GoogleTest, built from Debian's sources, so that every build (64-bit,
# 32-bit, sanitizers, Windows) gets a matching copy. The one place that adds
# it, for tests/ and tests/windows/ alike.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)
