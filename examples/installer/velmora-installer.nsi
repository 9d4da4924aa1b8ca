; An installer for the token family's CSP that asks Velmora.dll before it
; installs anything: it refuses without a plugged-in token of the family and
; over a CSP of the same or a newer version.
;
; Build (makensis 3, Debian's nsis):
;   makensis -DVELMORA_DLL=path/to/Velmora.dll -DOUTFILE=path/to/velmora-setup.exe velmora-installer.nsi
;
; Silent runs: velmora-setup.exe /S /DECISION=C:\path\decision.txt [/D=C:\install\folder]
; The file named by /DECISION= (no quotes, no blanks; it comes before /D=,
; which must be last) receives four lines, each ending in CR LF:
;   Velmora.dll 1.0.0.0           the DLL's file version, or "none" when it carries none
;   KDX_Velmora 2.1.0.4 = 1       what KDX_Velmora answered about CSP_VERSION, or "error" when the call failed
;   CheckKeyExist = 1             what CheckKeyExist answered, or "error"
;   installed                     or "refused: " and the message that an interactive run shows
; A refusal ends the installer with exit code 2, an installation with 0.
;
; Velmora.dll is called by its full path in $PLUGINSDIR: System::Call's
; LoadLibrary of a bare "Velmora" searches only the system folders in an
; NSIS 3 installer, never $PLUGINSDIR. The exports are cdecl (?c) and take
; narrow strings: "m", not "t", which is wide in a Unicode installer. The
; last call unloads the DLL (?u), so that $PLUGINSDIR can be removed at exit.
;
; Start the installer from a folder of its own (not a shared download
; folder): Velmora.dll loads the TSP_*.dll plug-ins that lie beside the
; program that loads it, here the installer.

Unicode true
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VELMORA_DLL
  !error "Name the DLL to ship: makensis -DVELMORA_DLL=path/to/Velmora.dll"
!endif
!ifndef OUTFILE
  !define OUTFILE "velmora-setup.exe"
!endif

; The CSP version that this installer carries. KDX_Velmora answers 1 when it
; is newer than the registered CSP's (or none is registered), 0 when the
; registered one is the same or newer, -1 when the two cannot be compared.
!define CSP_NAME "KDXCSP_52_73_2G"
!define CSP_VERSION "2.1.0.4"

Name "${CSP_NAME} ${CSP_VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Velmora"
RequestExecutionLevel admin
ShowInstDetails show

Page directory
Page instfiles

Var DecisionFile
Var DllVersion
Var CspAnswer
Var KeyAnswer

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DECISION=" $DecisionFile
  ${If} ${Errors}
    StrCpy $DecisionFile ""
  ${EndIf}

  InitPluginsDir
  File "/oname=$PLUGINSDIR\Velmora.dll" "${VELMORA_DLL}"

  ClearErrors
  GetDLLVersion "$PLUGINSDIR\Velmora.dll" $R0 $R1
  ${If} ${Errors}
    StrCpy $DllVersion "none"
  ${Else}
    IntOp $R2 $R0 >> 16
    IntOp $R3 $R0 & 0xFFFF
    IntOp $R4 $R1 >> 16
    IntOp $R5 $R1 & 0xFFFF
    StrCpy $DllVersion "$R2.$R3.$R4.$R5"
  ${EndIf}

  ; A call that cannot be made leaves "error" in the result.
  System::Call "$PLUGINSDIR\Velmora.dll::KDX_Velmora(m '${CSP_VERSION}') i .r0 ?c"
  StrCpy $CspAnswer $0
  System::Call "$PLUGINSDIR\Velmora.dll::CheckKeyExist() i .r0 ?cu"
  StrCpy $KeyAnswer $0

  ${If} $CspAnswer == "error"
  ${OrIf} $KeyAnswer == "error"
    StrCpy $1 "Velmora.dll cannot be called, so setup cannot check your system. Nothing was installed."
  ${ElseIf} $CspAnswer == -1
    StrCpy $1 "The version of the installed ${CSP_NAME} cannot be compared with version ${CSP_VERSION}. Setup leaves the installed CSP in place."
  ${ElseIf} $CspAnswer == 0
    StrCpy $1 "${CSP_NAME} of version ${CSP_VERSION} or newer is installed already. Setup leaves it in place."
  ${ElseIf} $KeyAnswer != 1
    StrCpy $1 "No token is plugged in. Plug in your token and start setup again."
  ${Else}
    StrCpy $1 ""
  ${EndIf}

  ${If} $1 != ""
    Push "refused: $1"
    Call WriteDecision
    MessageBox MB_OK|MB_ICONSTOP "$1" /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "${CSP_NAME}"
  SetOutPath "$INSTDIR"
  File "/oname=Velmora.dll" "${VELMORA_DLL}"
SectionEnd

Function .onInstSuccess
  Push "installed"
  Call WriteDecision
FunctionEnd

; Writes what was asked and the decision (on the stack) to the file that
; /DECISION= names; does nothing without one.
Function WriteDecision
  Exch $2
  ${If} $DecisionFile != ""
    FileOpen $3 "$DecisionFile" w
    FileWrite $3 "Velmora.dll $DllVersion$\r$\n"
    FileWrite $3 "KDX_Velmora ${CSP_VERSION} = $CspAnswer$\r$\n"
    FileWrite $3 "CheckKeyExist = $KeyAnswer$\r$\n"
    FileWrite $3 "$2$\r$\n"
    FileClose $3
  ${EndIf}
  Pop $2
FunctionEnd
