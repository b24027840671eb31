; The Windows installer: orvane-<version>-setup.exe, built by scripts/windows-installer from the
; collected program folder. Orvane is a per-user agent, so the installer asks for no administrator
; rights: it installs into the user's own programs folder (%LOCALAPPDATA%\Programs\Orvane), puts
; the Start-menu entry in the user's Start menu and registers its uninstaller under HKCU.
; The uninstaller removes exactly the files the installer wrote (the list is generated with the
; installer) and then each folder only if it is empty: a folder the user picked that holds other
; files keeps them. The user's settings, state and records vault (%APPDATA%\Orvane,
; %LOCALAPPDATA%\Orvane) stay: they are the user's evidence, not part of the program.
;
; Defines given by the build: VERSION (x.y.z), DIST (the folder to install), OUTFILE, ICON,
; FILES (the generated include that installs DIST) and UNFILES (the one that removes it).

; The programs are 64-bit only, and so is the installer (a 64-bit Windows runs it without the
; 32-bit layer).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION | DIST | OUTFILE | ICON | FILES | UNFILES
  !error "VERSION, DIST, OUTFILE, ICON, FILES and UNFILES must be defined"
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
${StrStr}
${StrTrimNewLines}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvane"
!define STARTUP_NAME "Orvane-Agent.cmd"

Name "Orvane"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Orvane"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

; The installer's own version resource, the same version as the programs'.
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Orvane"
VIAddVersionKey /LANG=1033 "CompanyName" "Orvane"
VIAddVersionKey /LANG=1033 "FileDescription" "Orvane setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

; A running program (the window, or orvane-agent started by hand or at login) keeps its file open,
; and Windows refuses to open such a file for writing: replacing or removing the programs then would
; fail half-way and leave a mix of two versions, or files behind. Install and uninstall stop first,
; and say why (a silent run ends with an error code).
!macro BusyIfOpen FILE
  IfFileExists "${FILE}" 0 +7
    ClearErrors
    FileOpen $0 "${FILE}" a
    IfErrors +3
    FileClose $0
    Goto +2
    StrCpy $2 "busy"
!macroend

!macro StopWhileRunning
  running_retry:
    StrCpy $2 ""
    !insertmacro BusyIfOpen "$INSTDIR\orvane-desktop.exe"
    !insertmacro BusyIfOpen "$INSTDIR\orvane-agent.exe"
    StrCmp $2 "" running_done
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "Orvane is running from $INSTDIR. Quit Orvane (and any orvane-agent), then choose Retry." \
      /SD IDCANCEL IDRETRY running_retry
    SetErrorLevel 3
    Quit
  running_done:
!macroend

; An installation lists what it installed in orvane-files.txt (UTF-16, a name inside the folder
; per line, folders with a trailing backslash, deepest last). Installing over an earlier version
; first removes what that one listed, so a file this version no longer ships does not stay
; behind. Only plain names inside the folder are taken from the list; folders go only if empty.
Function RemoveEarlierVersion
  ClearErrors
  FileOpen $3 "$INSTDIR\orvane-files.txt" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileReadUTF16LE $3 $4
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${StrTrimNewLines} $4 $4
    ${StrStr} $5 $4 ".."
    ${StrStr} $6 $4 ":"
    StrCpy $7 $4 1
    StrCpy $8 $4 "" -1
    ${If} $4 != ""
    ${AndIf} $5 == ""
    ${AndIf} $6 == ""
    ${AndIf} $7 != "\"
    ${AndIf} $7 != "/"
      ${If} $8 == "\"
        RMDir "$INSTDIR\$4"
      ${Else}
        Delete "$INSTDIR\$4"
      ${EndIf}
    ${EndIf}
  ${Loop}
  FileClose $3
FunctionEnd

Function StopBeforeInstall
  !insertmacro StopWhileRunning
FunctionEnd

Function un.onInit
  !insertmacro StopWhileRunning
FunctionEnd

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Orvane"
  SetShellVarContext current
  Call StopBeforeInstall
  Call RemoveEarlierVersion
  ; The folders this installation makes, the chosen one and each missing one above it, deepest
  ; first: the uninstaller removes them again, each only if it is empty by then.
  StrCpy $0 "$INSTDIR"
  StrCpy $1 0
  created_loop:
    IfFileExists "$0\*.*" created_done
    WriteRegStr HKCU "${UNINSTALL_KEY}" "CreatedFolder$1" "$0"
    IntOp $1 $1 + 1
    ${GetParent} "$0" $0
    StrCmp "$0" "" created_done created_loop
  created_done:
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Orvane.lnk" "$INSTDIR\orvane-desktop.exe" "" "$INSTDIR\orvane-desktop.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Orvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Orvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvane-desktop.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Orvane.lnk"
  ; Start at login runs the program from this folder: once it is gone the entry would start
  ; nothing, so it goes with the program. The program writes it under %APPDATA%, so that is where
  ; it is removed (Wine spells the shell's own Startup folder "StartUp" and finds no entry there).
  Delete "$APPDATA\Microsoft\Windows\Start Menu\Programs\Startup\${STARTUP_NAME}"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  StrCpy $1 0
  created_loop:
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "CreatedFolder$1"
    StrCmp "$0" "" created_done
    RMDir "$0"
    IntOp $1 $1 + 1
    Goto created_loop
  created_done:
  ; The per-user programs folder and the uninstall list are made by the first program that uses
  ; them: when this installer made them they are empty now, and go too.
  RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ; The uninstaller runs from a copy in a temporary folder, which removes itself at the next start
  ; of Windows: first the folder (still holding the copy, so it stays), then the copy. Asking for
  ; the folder once more, after the copy, leaves nothing in the temporary folder.
  StrCmp "$EXEDIR" "$INSTDIR" +2
    RMDir /REBOOTOK "$EXEDIR"
SectionEnd
