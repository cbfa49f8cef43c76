; The installer of the plug-in. It puts the DLL into the player's Plugins
; folder and the companion files into Plugins\ZentrelRemote\, beside an
; uninstaller that removes exactly those again, and writes one Add/Remove
; Programs entry. The CMake target "installer" builds it and defines:
;   VERSION    the project version, e.g. 3.0.0
;   STAGE_DIR  the folder that holds the files to install
;   FILES_NSH  the generated list of companion files (installer/CMakeLists.txt)
;   OUTFILE    the installer to write
;
; Exit codes, silent (/S) or not:
;   0  installed (or removed)
;   1  cancelled by the user
;   2  stopped by an error, e.g. a file that could not be written
;   3  the folder does not hold winamp.exe; nothing was changed
;   4  the plug-in's DLL is in use (the player runs); nothing was changed

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Zentrel Remote for Winamp"
!define PUBLISHER "Zentrel Remote Project"
!define PLUGIN_FILE "gen_ZentrelRemoteWA.dll"
!define COMPANION_FOLDER "ZentrelRemote"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZentrelRemoteWA"
!define EXIT_NO_PLAYER 3
!define EXIT_PLUGIN_IN_USE 4

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; A signed release (scripts/release --certificate): the build names a
; command that signs the file it is given in place. The uninstaller is
; signed before it is packed into the installer, the installer once written.
!ifdef SIGN_COMMAND
!uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
!finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif
; The folder to install into: /D= on the command line wins over the folder
; that the player's own installer records, which wins over the default.
InstallDir "$PROGRAMFILES32\Winamp"
InstallDirRegKey HKCU "Software\Winamp" ""
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} setup"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey LegalCopyright "Copyright (C) 2026 ${PUBLISHER}"

!define MUI_DIRECTORYPAGE_TEXT_TOP "Choose the Winamp player's folder, the one that holds winamp.exe. The plug-in goes into its Plugins folder; close the player first."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Winamp folder"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE OnLeaveDirectoryPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

!include "${FILES_NSH}"

; Leaves 1 on the stack when the file exists and cannot be opened for
; exclusive write, else 0. The running player holds its plug-ins mapped, and
; Windows refuses a writer then; replacing the DLL under it would fail
; halfway or leave the player running the old code.
!macro DefineFileInUse PREFIX
Function ${PREFIX}FileInUse
    Exch $0
    Push $1
    StrCpy $1 0
    ${If} ${FileExists} $0
        ; GENERIC_WRITE, no sharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL
        System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) i .r1'
        ${If} $1 = -1
            StrCpy $1 1
        ${Else}
            System::Call 'kernel32::CloseHandle(i r1)'
            StrCpy $1 0
        ${EndIf}
    ${EndIf}
    StrCpy $0 $1
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro DefineFileInUse ""
!insertmacro DefineFileInUse "un."

!define PLUGIN_IN_USE_TEXT "is in use: the Winamp player is running. Close the player, then Retry."

Function OnLeaveDirectoryPage
    ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
        MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR does not hold winamp.exe. Choose the Winamp player's folder."
        Abort
    ${EndIf}
retry:
    Push "$INSTDIR\Plugins\${PLUGIN_FILE}"
    Call FileInUse
    Pop $0
    ${If} $0 = 1
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$INSTDIR\Plugins\${PLUGIN_FILE} ${PLUGIN_IN_USE_TEXT}" IDRETRY retry
        Abort
    ${EndIf}
FunctionEnd

Section "Zentrel Remote" SectionMain
    ; Checked again here: a silent install has no directory page, and the
    ; player may have started since. Nothing is written before both hold.
    ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
        SetErrorLevel ${EXIT_NO_PLAYER}
        Abort "$INSTDIR does not hold winamp.exe; nothing was changed."
    ${EndIf}
retry:
    Push "$INSTDIR\Plugins\${PLUGIN_FILE}"
    Call FileInUse
    Pop $0
    ${If} $0 = 1
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$INSTDIR\Plugins\${PLUGIN_FILE} ${PLUGIN_IN_USE_TEXT}" /SD IDCANCEL IDRETRY retry
        SetErrorLevel ${EXIT_PLUGIN_IN_USE}
        Abort "The plug-in is in use; nothing was changed."
    ${EndIf}

    SetOutPath "$INSTDIR\Plugins"
    File "${STAGE_DIR}\${PLUGIN_FILE}"
    SetOutPath "$INSTDIR\Plugins\${COMPANION_FOLDER}"
    !insertmacro InstallCompanionFiles
    WriteUninstaller "$INSTDIR\Plugins\${COMPANION_FOLDER}\uninstall.exe"

    SectionGetSize ${SectionMain} $0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Plugins\${COMPANION_FOLDER}\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Plugins\${COMPANION_FOLDER}\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller runs from Plugins\ZentrelRemote\ (or from a copy in the
; temporary folder, with $INSTDIR still that folder), and takes the player's
; folder from where it stands. The install section's mirror.
Section "Uninstall"
    ${GetFileName} "$INSTDIR" $0
    ${If} $0 != "${COMPANION_FOLDER}"
        SetErrorLevel 2
        Abort "$INSTDIR is not a ${COMPANION_FOLDER} folder; nothing was changed."
    ${EndIf}
    ${GetParent} "$INSTDIR" $R1  ; Plugins
    ${GetParent} "$R1" $R2       ; the player's folder
retry:
    Push "$R1\${PLUGIN_FILE}"
    Call un.FileInUse
    Pop $0
    ${If} $0 = 1
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$R1\${PLUGIN_FILE} ${PLUGIN_IN_USE_TEXT}" /SD IDCANCEL IDRETRY retry
        SetErrorLevel ${EXIT_PLUGIN_IN_USE}
        Abort "The plug-in is in use; nothing was changed."
    ${EndIf}

    Delete "$R1\${PLUGIN_FILE}"
    !insertmacro RemoveCompanionFiles
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"

    ; Another player folder may have been installed into since.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $R2
        DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ${EndIf}
SectionEnd
