; The installer of the plug-in. It puts the DLL into the player's Plugins
; folder and the companion files into Plugins\ZentrelRemote\, beside an
; uninstaller that removes exactly those again, and writes one Add/Remove
; Programs entry per player folder. The CMake target "installer" builds it
; and defines:
;   VERSION    the project version, e.g. 3.0.0
;   STAGE_DIR  the folder that holds the files to install
;   INSTALLED_DIR  files installed in place of staged ones of the same
;              name: the README written for the installed folder
;   FILES_NSH  the generated lists of companion files and shortcuts
;              (installer/CMakeLists.txt)
;   OUTFILE    the installer to write
;   PYTHON3, DESCRIBE_SCRIPT  Debian's python3 and installer/describe, which
;              give the installer its own file description
;   ICON_FILE  the programs' icon (cmake/program_resources.cmake), which the
;              installer and the uninstaller show too
;
; Switches beside NSIS's own /S and /D=FOLDER (which may also be given
; quoted, "/D=FOLDER"):
;   /STARTNOW       silent: start Zentrel Remote Web when installed
;   /AUTOSTART      silent: start it when the user logs in (the Run key)
;   /ALLOWDOWNGRADE silent: replace a newer version in the folder
;   /ALLUSERS       install for all users even into a folder of the user's own
;
; Exit codes, silent (/S) or not:
;   0  installed (or removed)
;   1  cancelled by the user (or administrator rights refused)
;   2  stopped by an error, e.g. a file that could not be written or removed,
;      or a switch that cannot be honoured; an uninstaller that could not
;      remove everything keeps its entry
;   3  the folder does not hold winamp.exe; nothing was changed
;   4  a file to replace or remove is in use; nothing was changed
;   5  a newer version is installed in the folder; nothing was changed

Unicode true
SetCompressor /SOLID lzma
; Rights are asked for only when the folder needs them (RelaunchElevated).
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define PRODUCT "Zentrel Remote for Winamp"
!define PUBLISHER "Zentrel Remote Project"
!define PLUGIN_FILE "gen_ZentrelRemoteWA.dll"
!define COMPANION_FOLDER "ZentrelRemote"
!define TRAY_PROGRAM "zentrel-web-tray.exe"
!define TRAY_WINDOW_CLASS "ZentrelRemoteWebTray"
!define TRAY_NAME "Zentrel Remote Web"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define START_MENU_FOLDER "Zentrel Remote"
!define UNINSTALL_ROOT "Software\Microsoft\Windows\CurrentVersion\Uninstall"
; What an installer before one entry per folder wrote, for every folder.
!define SHARED_UNINSTALL_KEY "${UNINSTALL_ROOT}\ZentrelRemoteWA"
!define EXIT_CANCELLED 1
!define EXIT_ERROR 2
!define EXIT_NO_PLAYER 3
!define EXIT_IN_USE 4
!define EXIT_NEWER_INSTALLED 5

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON_FILE}"
UninstallIcon "${ICON_FILE}"
!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
; The one version resource says "uninstaller"; the installer's own says
; "setup" (installer/describe), before it is signed. An uninstaller that
; passes through !uninstfinalize is packed whole, with its own resources, in
; place of a copy of the installer's made at install time: the same command
; (a text put over itself) only checks it.
!define DESCRIBE '"${PYTHON3}" "${DESCRIBE_SCRIPT}" "%1" "${PRODUCT} ${VERSION} uninstaller"'
!uninstfinalize '${DESCRIBE} "${PRODUCT} ${VERSION} uninstaller"' = 0
!finalize '${DESCRIBE} "${PRODUCT} ${VERSION} setup"' = 0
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
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} uninstaller"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey LegalCopyright "Copyright (C) 2026 ${PUBLISHER}"

Var CompanionDir     ; Plugins\ZentrelRemote of the player's folder
Var EntryKey         ; this folder's Add/Remove Programs key
Var FolderKey        ; its last part: the 8 hex digits that name this folder
Var RunValue         ; this folder's Run value, named after the folder key
Var TrayRuns         ; 1: this folder's tray program runs and holds its files
Var ForAllUsers      ; 1: HKLM and the all-users Start menu, else the user's
Var ShortcutSuffix   ; "" or " (folder name)", when another folder has the names
Var SwitchStartNow
Var SwitchAutoStart
Var SwitchAllowDowngrade
Var SwitchAllUsers
Var SwitchElevated   ; set by RelaunchElevated for the elevated copy
Var TrayWasRunning
Var InUseFile
Var MadePlugins      ; 1: this install (or an earlier one here) made the Plugins folder
Var ScopeWords       ; for whom it is installed, as the finish page says it

!define MUI_DIRECTORYPAGE_TEXT_TOP "Choose the Winamp player's folder, the one that holds winamp.exe. The plug-in goes into its Plugins folder; close the player first."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Winamp folder"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipPageWhenElevated
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE OnLeaveDirectoryPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TEXT "${PRODUCT} ${VERSION} is installed in $CompanionDir, $ScopeWords.$\r$\n$\r$\nStart the player again to load the plug-in."
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${TRAY_NAME} now"
!define MUI_FINISHPAGE_RUN_FUNCTION StartTray
; The page's second box is the one the Modern UI calls "show readme".
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Start it when I log in"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION WriteRunEntry
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

!include "${FILES_NSH}"

; ---------------------------------------------------------------------------
; Shared by the installer and the uninstaller (PREFIX "" and "un.").

!macro DefineShared PREFIX

; Leaves 1 on the stack when the path exists and cannot be opened for
; exclusive write (a file) or for deletion (a folder), else 0. The running
; player holds its plug-ins mapped, a running program its .exe, and Windows
; refuses a writer then; a program started from a folder holds the folder.
Function ${PREFIX}PathInUse
    Exch $0
    Push $1
    StrCpy $1 0
    ${If} ${FileExists} "$0\*.*"
        ; DELETE, sharing read and write, OPEN_EXISTING, BACKUP_SEMANTICS
        System::Call 'kernel32::CreateFileW(w r0, i 0x10000, i 3, p 0, i 3, i 0x02000000, p 0) p .r1'
    ${ElseIf} ${FileExists} $0
        ; GENERIC_WRITE, no sharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL
        System::Call 'kernel32::CreateFileW(w r0, i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .r1'
    ${EndIf}
    ${If} $1 = -1
        StrCpy $1 1
    ${ElseIf} $1 <> 0
        System::Call 'kernel32::CloseHandle(p r1)'
        StrCpy $1 0
    ${EndIf}
    StrCpy $0 $1
    Pop $1
    Exch $0
FunctionEnd

; Leaves on the stack the text of the first argument after the first
; occurrence of the second (any case), up to a closing quote; sets the error
; flag and leaves "" when it does not occur.
Function ${PREFIX}TextAfter
    Exch $1  ; what to find
    Exch
    Exch $0  ; where
    Push $2
    Push $3
    Push $4
    StrLen $2 $1
    StrCpy $3 0
    ClearErrors
    ${Do}
        StrCpy $4 $0 $2 $3
        ${If} $4 == ""
            StrCpy $0 ""
            SetErrors
            ${Break}
        ${EndIf}
        ${If} $4 == $1
            IntOp $3 $3 + $2
            StrCpy $0 $0 "" $3
            StrCpy $3 0
            ${Do}
                StrCpy $4 $0 1 $3
                ${If} $4 == '"'
                ${OrIf} $4 == ""
                    ${Break}
                ${EndIf}
                IntOp $3 $3 + 1
            ${Loop}
            StrCpy $0 $0 $3
            ${Break}
        ${EndIf}
        IntOp $3 $3 + 1
    ${Loop}
    Pop $4
    Pop $3
    Pop $2
    Exch $0
    Exch
    Pop $1
FunctionEnd

; Sets $InUseFile to the path when it is in use and no earlier one was.
Function ${PREFIX}NoteIfInUse
    Exch $0
    Push $1
    ${If} $InUseFile == ""
        Push $0
        Call ${PREFIX}PathInUse
        Pop $1
        ${If} $1 = 1
            StrCpy $InUseFile $0
        ${EndIf}
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; Sets $InUseFile to the first file of the installation that is in use, or
; "": the plug-in, every companion file and the uninstaller.
Function ${PREFIX}FindFileInUse
    StrCpy $InUseFile ""
    ${GetParent} $CompanionDir $0
    Push "$0\${PLUGIN_FILE}"
    Call ${PREFIX}NoteIfInUse
    !define ACTION_PREFIX "${PREFIX}"
    !insertmacro ForEachCompanionFile NoteCompanionIfInUse
    !undef ACTION_PREFIX
    ; Running in place (_?= naming its own folder) it holds itself.
    ${If} $EXEDIR != $CompanionDir
        Push "$CompanionDir\uninstall.exe"
        Call ${PREFIX}NoteIfInUse
    ${EndIf}
FunctionEnd

; The text that names the program that holds $InUseFile.
Function ${PREFIX}InUseText
    Push $0
    ${GetFileName} $InUseFile $0
    ${If} $0 == "${PLUGIN_FILE}"
        StrCpy $0 "$InUseFile is in use: the Winamp player is running. Close the player, then Retry."
    ${ElseIf} $0 == "${TRAY_PROGRAM}"
        StrCpy $0 "$InUseFile is in use: ${TRAY_NAME} is running. Quit it (its icon's menu), then Retry."
    ${ElseIf} $0 == "${COMPANION_FOLDER}"
        StrCpy $0 "$InUseFile is in use: a program (perhaps a console) was started in it. Close that program, then Retry."
    ${Else}
        StrCpy $0 "$InUseFile is in use: close the program that runs or reads it ($0), then Retry."
    ${EndIf}
    Exch $0
FunctionEnd

; Leaves on the stack the one spelling of a full path that every other
; spelling of the same folder has too: "." and ".." resolved, short names
; made long, no ending backslash. Case is left as given: the folder key
; folds it.
Function ${PREFIX}CanonicalFolder
    Exch $0
    Push $1
    Push $2
    System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
    ${If} $2 > 0
    ${AndIf} $2 < ${NSIS_MAX_STRLEN}
        StrCpy $0 $1
        ; Only a path that exists has a long form; one that does not is
        ; refused later for its missing player.
        System::Call 'kernel32::GetLongPathNameW(w r0, w .r1, i ${NSIS_MAX_STRLEN}) i .r2'
        ${If} $2 > 0
        ${AndIf} $2 < ${NSIS_MAX_STRLEN}
            StrCpy $0 $1
        ${EndIf}
    ${EndIf}
    Push $0
    Call ${PREFIX}WithoutEndingBackslash
    Pop $0
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; The Add/Remove Programs key of the player folder whose companion folder
; is $CompanionDir: one per folder, so that two installs keep their entries.
; Its last part, the folder key, also names the folder's Run value and the
; tray program's single-instance mutex (tools/web/tray/autostart.cpp
; computes the same from the program's own folder).
Function ${PREFIX}SetEntryKey
    Push $0
    Push $1
    Push $2
    StrCpy $0 $CompanionDir
    System::Call 'user32::CharLowerW(w r0 r0)'
    StrLen $1 $0
    IntOp $1 $1 * 2
    System::Call 'shlwapi::HashData(w r0, i r1, *i 0 r2, i 4)'
    IntFmt $FolderKey "%08X" $2
    StrCpy $EntryKey "${UNINSTALL_ROOT}\ZentrelRemoteWA-$FolderKey"
    StrCpy $RunValue "${TRAY_NAME} ($FolderKey)"
    Pop $2
    Pop $1
    Pop $0
FunctionEnd

; The Run value of the time of one for every folder goes when it starts
; this folder's program; leaves 1 on the stack when it did.
Function ${PREFIX}LeaveSharedRunValue
    Push $0
    ReadRegStr $0 HKCU "${RUN_KEY}" "${TRAY_NAME}"
    ${If} $0 == '"$CompanionDir\${TRAY_PROGRAM}"'
        DeleteRegValue HKCU "${RUN_KEY}" "${TRAY_NAME}"
        StrCpy $0 1
    ${Else}
        StrCpy $0 0
    ${EndIf}
    Exch $0
FunctionEnd

; Started in the background: a copy that finds this folder's program
; already running asks it for nothing (no page opens). The system folder as
; its current folder, as at log-on, so that it holds no folder of ours.
Function ${PREFIX}StartTray
    StrCpy $OUTDIR $SYSDIR
    Exec '"$CompanionDir\${TRAY_PROGRAM}" --background'
FunctionEnd

; Chooses HKCU or HKLM (SHCTX) and the Start menu of $ForAllUsers.
Function ${PREFIX}UseScope
    ${If} $ForAllUsers = 1
        SetShellVarContext all
        StrCpy $ScopeWords "for all users of this computer"
    ${Else}
        SetShellVarContext current
        StrCpy $ScopeWords "for you alone (the folder is yours to write to)"
    ${EndIf}
FunctionEnd

; Leaves 1 on the stack when this process runs with administrator rights.
Function ${PREFIX}IsElevated
    Push $0
    Push $1
    Push $2
    StrCpy $2 0
    System::Call 'kernel32::GetCurrentProcess() p .r0'
    System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r1) i .r0'
    ${If} $0 <> 0
        ; TokenElevation
        System::Call 'advapi32::GetTokenInformation(p r1, i 20, *i .r2, i 4, *i .r0)'
        System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    Pop $1
    Pop $0
    Exch $2
FunctionEnd

; Runs this program again with administrator rights (the "runas" verb) and
; the given parameters, waits for it and leaves its exit code on the stack
; (1 when the user refused the rights).
Function ${PREFIX}RelaunchElevated
    Exch $0
    Push $1
    Push $2
    ; SHELLEXECUTEINFOW: NOCLOSEPROCESS | NOASYNC
    System::Call '*(i 60, i 0x140, p $HWNDPARENT, w "runas", w "$EXEPATH", w r0, p 0, i 1, p 0, p 0, p 0, p 0, i 0, p 0, p 0) p .r1'
    System::Call 'shell32::ShellExecuteExW(p r1) i .r2'
    ${If} $2 = 0
        StrCpy $0 ${EXIT_CANCELLED}
    ${Else}
        System::Call '*$1(i, i, p, p, p, p, p, i, p, p, p, p, i, p, p .r2)'
        System::Call 'kernel32::WaitForSingleObject(p r2, i -1)'
        System::Call 'kernel32::GetExitCodeProcess(p r2, *i .r0)'
        System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    System::Free $1
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Drops the backslashes that end a folder given on the command line.
Function ${PREFIX}WithoutEndingBackslash
    Exch $0
    Push $1
    ${Do}
        StrCpy $1 $0 1 -1
        ${If} $1 != "\"
            ${Break}
        ${EndIf}
        StrCpy $0 $0 -1
    ${Loop}
    Pop $1
    Exch $0
FunctionEnd

; Leaves 1 on the stack when a Zentrel Remote Web runs from $CompanionDir,
; else 0; closes none.
Function ${PREFIX}FindTray
    Push 0
    Call ${PREFIX}TrayOfFolder
FunctionEnd

; Closes every Zentrel Remote Web that runs from $CompanionDir: WM_CLOSE to
; its window, then waits for its process to end (it ends with 0). Asks first
; unless silent. Leaves 1 on the stack when it ran, 0 when it did not, and
; "cancel" when the user chose to leave it running.
Function ${PREFIX}StopTray
    Push 1
    Call ${PREFIX}TrayOfFolder
FunctionEnd

; FindTray (0 on the stack) or StopTray (1).
Function ${PREFIX}TrayOfFolder
    Exch $5  ; close
    Push $0  ; window
    Push $1  ; process id, then handle
    Push $2  ; its program
    Push $3  ; result
    Push $4
    StrCpy $0 0
    StrCpy $3 0
    ${Do}
        FindWindow $0 "${TRAY_WINDOW_CLASS}" "" 0 $0
        ${If} $0 = 0
            ${Break}
        ${EndIf}
        System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
        ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION
        System::Call 'kernel32::OpenProcess(i 0x101000, i 0, i r1) p .r1'
        ${If} $1 = 0
            ${Continue}
        ${EndIf}
        StrCpy $2 ""
        System::Call 'kernel32::QueryFullProcessImageNameW(p r1, i 0, w .r2, *i ${NSIS_MAX_STRLEN})'
        ${If} $2 == "$CompanionDir\${TRAY_PROGRAM}"
        ${AndIf} $5 = 0
            StrCpy $3 1
            System::Call 'kernel32::CloseHandle(p r1)'
            ${Break}
        ${EndIf}
        ${If} $2 == "$CompanionDir\${TRAY_PROGRAM}"
            ${If} $3 = 0
                MessageBox MB_OKCANCEL|MB_ICONQUESTION "${TRAY_NAME} is running from $CompanionDir. Close it and go on?" /SD IDOK IDOK close
                System::Call 'kernel32::CloseHandle(p r1)'
                StrCpy $3 "cancel"
                ${Break}
            close:
            ${EndIf}
            StrCpy $3 1
            System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)'
            System::Call 'kernel32::WaitForSingleObject(p r1, i 60000) i .r4'
            ${If} $4 = 0
                StrCpy $0 0  ; it ended: look again from the start
            ${EndIf}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r1)'
    ${Loop}
    StrCpy $5 $3
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
    Exch $5
FunctionEnd

!macroend

; The running tray program holds its .exe until it is closed: checked
; only once it is (FindFileInUse with $TrayRuns 0).
!macro NoteCompanionIfInUse NAME
    !if "${NAME}" == "${TRAY_PROGRAM}"
    ${If} $TrayRuns != 1
    !endif
    Push "$CompanionDir\${NAME}"
    Call ${ACTION_PREFIX}NoteIfInUse
    !if "${NAME}" == "${TRAY_PROGRAM}"
    ${EndIf}
    !endif
!macroend

!insertmacro DefineShared ""
!insertmacro DefineShared "un."

!macro RemoveStartMenuShortcut PROGRAM TITLE
    Delete "$SMPROGRAMS\${START_MENU_FOLDER}\${TITLE}$ShortcutSuffix.lnk"
!macroend

; Earlier versions made an entry for each spelling of a folder (C:\P\.\A,
; C:\P\A\..\A): every other entry under ROOT whose folder is this one
; goes, with its shortcuts in the Start menu of CONTEXT (current or all).
!macro LeaveOtherSpellingsUnder PREFIX ROOT CONTEXT
    StrCpy $R5 0
    ${Do}
        ClearErrors
        EnumRegKey $R4 ${ROOT} "${UNINSTALL_ROOT}" $R5
        ${If} ${Errors}
        ${OrIf} $R4 == ""
            ${Break}
        ${EndIf}
        IntOp $R5 $R5 + 1
        StrCpy $R3 $R4 16
        ${If} $R3 != "ZentrelRemoteWA-"
        ${OrIf} "${UNINSTALL_ROOT}\$R4" == $EntryKey
            ${Continue}
        ${EndIf}
        ReadRegStr $R3 ${ROOT} "${UNINSTALL_ROOT}\$R4" "InstallLocation"
        ${If} $R3 == ""
            ${Continue}
        ${EndIf}
        Push $R3
        Call ${PREFIX}CanonicalFolder
        Pop $R3
        ${If} $R3 == $CompanionDir  ; without case, as NSIS compares
            ReadRegStr $ShortcutSuffix ${ROOT} "${UNINSTALL_ROOT}\$R4" "StartMenuSuffix"
            SetShellVarContext ${CONTEXT}
            !insertmacro ForEachShortcut RemoveStartMenuShortcut
            RMDir "$SMPROGRAMS\${START_MENU_FOLDER}"
            DeleteRegKey ${ROOT} "${UNINSTALL_ROOT}\$R4"
            IntOp $R5 $R5 - 1  ; the keys after it moved up
        ${EndIf}
    ${Loop}
!macroend

!macro DefineLeaveOtherSpellings PREFIX
Function ${PREFIX}LeaveOtherSpellings
    Push $ShortcutSuffix
    !insertmacro LeaveOtherSpellingsUnder "${PREFIX}" HKCU current
    !insertmacro LeaveOtherSpellingsUnder "${PREFIX}" HKLM all
    Pop $ShortcutSuffix
    Call ${PREFIX}UseScope
FunctionEnd
!macroend
!insertmacro DefineLeaveOtherSpellings ""
!insertmacro DefineLeaveOtherSpellings "un."

; ---------------------------------------------------------------------------
; The installer.

; Reads the switches. The folder is read here from the command line as
; given: NSIS puts its default folder in place of a /D= it finds no full
; path (C:/Players, Players\Winamp), without a word; and a quoted
; "/D=FOLDER" (as PowerShell and most script runners pass a folder with
; spaces) is not NSIS's /D= at all. Forward slashes are taken as
; backslashes; anything but a full path is refused before anything else.
Function .onInit
    ${GetParameters} $R0
    ${GetOptions} $R0 "/STARTNOW" $0
    ${IfNot} ${Errors}
        StrCpy $SwitchStartNow 1
    ${EndIf}
    ${GetOptions} $R0 "/AUTOSTART" $0
    ${IfNot} ${Errors}
        StrCpy $SwitchAutoStart 1
    ${EndIf}
    ${GetOptions} $R0 "/ALLOWDOWNGRADE" $0
    ${IfNot} ${Errors}
        StrCpy $SwitchAllowDowngrade 1
    ${EndIf}
    ${GetOptions} $R0 "/ALLUSERS" $0
    ${IfNot} ${Errors}
        StrCpy $SwitchAllUsers 1
    ${EndIf}
    ${GetOptions} $R0 "/ELEVATED" $0
    ${IfNot} ${Errors}
        StrCpy $SwitchElevated 1
    ${EndIf}

    System::Call 'kernel32::GetCommandLineW() w .r0'
    Push $0
    Push '"/D='
    Call TextAfter
    Pop $1
    ${If} ${Errors}
        Push $0
        Push ' /D='
        Call TextAfter
        Pop $1
    ${EndIf}
    ${IfNot} ${Errors}
        ${WordReplace} $1 "/" "\" "+" $1
        ; C:\... or \\server\share\...: not C:folder, \folder or folder.
        StrCpy $2 $1 2
        StrCpy $3 $1 2 1
        ${If} $2 != "\\"
        ${AndIf} $3 != ":\"
            MessageBox MB_OK|MB_ICONSTOP 'The folder of "/D=$1" is not a full path (C:\...). Give one, as /D=C:\Folder last and unquoted, or "/D=C:\Folder".' /SD IDOK
            SetErrorLevel ${EXIT_ERROR}
            Quit
        ${EndIf}
        Push $1
        Call CanonicalFolder
        Pop $INSTDIR
    ${EndIf}
FunctionEnd

Function SkipPageWhenElevated
    ${If} $SwitchElevated = 1
        Abort
    ${EndIf}
FunctionEnd

!macro AllUsersUnder FOLDER
    StrLen $1 "${FOLDER}\"
    StrCpy $0 "$INSTDIR\" $1
    ${If} $0 == "${FOLDER}\"
        StrCpy $ForAllUsers 1
    ${EndIf}
!macroend

; Decides for whom to install into $INSTDIR: for all users when asked to,
; or when the folder lies under the programs or Windows folders, or when
; this user cannot write to its Plugins folder; else for the current user
; alone. Elevates when it needs rights it does not have.
Function ChooseScope
    Push $INSTDIR
    Call CanonicalFolder
    Pop $INSTDIR
    StrCpy $CompanionDir "$INSTDIR\Plugins\${COMPANION_FOLDER}"
    Call SetEntryKey
    StrCpy $ForAllUsers 0
    ${If} $SwitchAllUsers = 1
        StrCpy $ForAllUsers 1
    ${EndIf}
    !insertmacro AllUsersUnder $PROGRAMFILES32
    !insertmacro AllUsersUnder $PROGRAMFILES64
    !insertmacro AllUsersUnder $WINDIR
    ; A file made and removed again: the only sure answer to "may I write".
    StrCpy $1 "$INSTDIR\Plugins"
    ${IfNot} ${FileExists} "$1\*.*"
        StrCpy $1 $INSTDIR
    ${EndIf}
    ; GENERIC_WRITE, OPEN_ALWAYS, DELETE_ON_CLOSE | HIDDEN
    System::Call 'kernel32::CreateFileW(w "$1\~zentrel-write-test.tmp", i 0x40000000, i 0, p 0, i 4, i 0x04000002, p 0) p .r0'
    ${If} $0 = -1
        StrCpy $ForAllUsers 1
    ${Else}
        System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    Call UseScope
    ${If} $ForAllUsers = 1
    ${AndIf} $SwitchElevated != 1
        Call IsElevated
        Pop $0
        ${If} $0 != 1
            ; The elevated copy does the work; a silent finish is this
            ; one's, so that the tray and the Run key belong to this user.
            Call StopTray
            Pop $TrayWasRunning
            ${If} $TrayWasRunning == "cancel"
                SetErrorLevel ${EXIT_CANCELLED}
                Quit
            ${EndIf}
            StrCpy $0 "/ELEVATED /ALLUSERS"
            ${If} $SwitchAllowDowngrade = 1
                StrCpy $0 "$0 /ALLOWDOWNGRADE"
            ${EndIf}
            ${If} ${Silent}
                StrCpy $0 "/S $0"
            ${EndIf}
            Push "$0 /D=$INSTDIR"
            Call RelaunchElevated
            Pop $0
            ${If} $0 = 0
            ${AndIf} ${Silent}
                Call FinishSilently
            ${ElseIf} $0 <> 0
            ${AndIf} $TrayWasRunning = 1
                Call StartTray  ; refused: as it was
            ${EndIf}
            SetErrorLevel $0
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

; Leaves 1 on the stack when the folder holds a newer version and the user
; (or /ALLOWDOWNGRADE) did not agree to replace it.
Function RefuseDowngrade
    Push $0
    Push $1
    ReadRegStr $0 HKCU $EntryKey "DisplayVersion"
    ${If} $0 == ""
        ReadRegStr $0 HKLM $EntryKey "DisplayVersion"
    ${EndIf}
    StrCpy $1 0
    ${If} $0 != ""
    ${AndIf} $SwitchAllowDowngrade != 1
        ${VersionCompare} $0 ${VERSION} $1
        ${If} $1 = 1
            MessageBox MB_YESNO|MB_ICONQUESTION "$INSTDIR holds ${PRODUCT} $0, newer than this ${VERSION}. Replace it with the older version?" /SD IDNO IDYES agreed
            StrCpy $1 1
            Goto done
        agreed:
            StrCpy $SwitchAllowDowngrade 1
        ${EndIf}
        StrCpy $1 0
    ${EndIf}
done:
    StrCpy $0 $1
    Pop $1
    Exch $0
FunctionEnd

Function OnLeaveDirectoryPage
    Push $INSTDIR
    Call CanonicalFolder
    Pop $INSTDIR
    ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
        MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR does not hold winamp.exe. Choose the Winamp player's folder."
        Abort
    ${EndIf}
    Call ChooseScope
    Call RefuseDowngrade
    Pop $0
    ${If} $0 = 1
        Abort
    ${EndIf}
FunctionEnd

!macro NoteShortcutTaken PROGRAM TITLE
    ${If} ${FileExists} "$SMPROGRAMS\${START_MENU_FOLDER}\${TITLE}$ShortcutSuffix.lnk"
        StrCpy $R9 1
    ${EndIf}
!macroend

!macro InstallCompanionFile NAME
    !if "${NAME}" == "README.txt"
    File "${INSTALLED_DIR}\${NAME}"
    !else
    File "${STAGE_DIR}\${NAME}"
    !endif
!macroend

!macro CreateStartMenuShortcut PROGRAM TITLE
    CreateShortcut "$SMPROGRAMS\${START_MENU_FOLDER}\${TITLE}$ShortcutSuffix.lnk" "$CompanionDir\${PROGRAM}"
!macroend

; Picks the shortcuts' names: the plain ones, unless another player folder
; already has them, then with this folder's name after them.
Function ChooseShortcutSuffix
    ClearErrors
    ReadRegStr $ShortcutSuffix SHCTX $EntryKey "StartMenuSuffix"
    ${IfNot} ${Errors}
        Return  ; this folder's own, from an earlier install
    ${EndIf}
    StrCpy $ShortcutSuffix ""
    StrCpy $R9 0
    !insertmacro ForEachShortcut NoteShortcutTaken
    ${If} $R9 = 1
        ${GetFileName} $INSTDIR $0
        StrCpy $ShortcutSuffix " ($0)"
        StrCpy $R9 0
        !insertmacro ForEachShortcut NoteShortcutTaken
        ${If} $R9 = 1
            StrCpy $1 $EntryKey "" -8  ; the folder's hash
            StrCpy $ShortcutSuffix " ($0, $1)"
        ${EndIf}
    ${EndIf}
FunctionEnd

; Removes this folder's entry under ROOT and its shortcuts in the Start
; menu of CONTEXT (current or all); the scope is left as CONTEXT.
!macro LeaveScope ROOT CONTEXT
    ClearErrors
    ReadRegStr $ShortcutSuffix ${ROOT} $EntryKey "StartMenuSuffix"
    ${IfNot} ${Errors}
        SetShellVarContext ${CONTEXT}
        !insertmacro ForEachShortcut RemoveStartMenuShortcut
        RMDir "$SMPROGRAMS\${START_MENU_FOLDER}"
        DeleteRegKey ${ROOT} $EntryKey
    ${EndIf}
!macroend

; An install of the time of one entry for every folder, into this folder,
; becomes this install: its entry and its all-users shortcuts go.
Function LeaveSharedEntry
    ReadRegStr $0 HKLM "${SHARED_UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        DeleteRegKey HKLM "${SHARED_UNINSTALL_KEY}"
        SetShellVarContext all
        Delete "$SMPROGRAMS\${START_MENU_FOLDER}\${TRAY_NAME}.lnk"
        RMDir "$SMPROGRAMS\${START_MENU_FOLDER}"
        Call UseScope
    ${EndIf}
FunctionEnd

Function WriteRunEntry
    WriteRegStr HKCU "${RUN_KEY}" $RunValue '"$CompanionDir\${TRAY_PROGRAM}"'
FunctionEnd

Section "Zentrel Remote" SectionMain
    ; Checked again here: a silent install has no directory page, and the
    ; player may have started since. Nothing is written before all hold.
    ${IfNot} ${FileExists} "$INSTDIR\winamp.exe"
        SetErrorLevel ${EXIT_NO_PLAYER}
        Abort "$INSTDIR does not hold winamp.exe; nothing was changed."
    ${EndIf}
    Call ChooseScope
    Call RefuseDowngrade
    Pop $0
    ${If} $0 = 1
        SetErrorLevel ${EXIT_NEWER_INSTALLED}
        Abort "A newer version is installed in $INSTDIR; nothing was changed (/ALLOWDOWNGRADE replaces it)."
    ${EndIf}

    ; Every file is checked before the tray program is closed, so that a
    ; refusal leaves it running; what only closing it frees is checked after,
    ; and a refusal then starts it again.
    Call FindTray
    Pop $TrayRuns
retry_before_closing:
    Call FindFileInUse
    ${If} $InUseFile != ""
        Call InUseText
        Pop $0
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION $0 /SD IDCANCEL IDRETRY retry_before_closing
        SetErrorLevel ${EXIT_IN_USE}
        Abort "$0 Nothing was changed."
    ${EndIf}
    Call StopTray
    Pop $TrayWasRunning
    ${If} $TrayWasRunning == "cancel"
        SetErrorLevel ${EXIT_CANCELLED}
        Abort "${TRAY_NAME} is running; nothing was changed."
    ${EndIf}
    StrCpy $TrayRuns 0
retry_after_closing:
    Call FindFileInUse
    ${If} $InUseFile != ""
        Call InUseText
        Pop $0
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION $0 /SD IDCANCEL IDRETRY retry_after_closing
        ${If} $TrayWasRunning = 1
            Call StartTray
        ${EndIf}
        SetErrorLevel ${EXIT_IN_USE}
        Abort "$0 Nothing was changed."
    ${EndIf}

    ; A Plugins folder that an install made goes with the uninstall.
    ReadRegDWORD $MadePlugins HKCU $EntryKey "PluginsFolderMade"
    ${If} $MadePlugins != 1
        ReadRegDWORD $MadePlugins HKLM $EntryKey "PluginsFolderMade"
    ${EndIf}
    ${IfNot} ${FileExists} "$INSTDIR\Plugins\*.*"
        StrCpy $MadePlugins 1
    ${EndIf}
    SetOutPath "$INSTDIR\Plugins"
    File "${STAGE_DIR}\${PLUGIN_FILE}"
    CreateDirectory $CompanionDir
    SetOutPath $CompanionDir
    !insertmacro ForEachCompanionFile InstallCompanionFile
    WriteUninstaller "$CompanionDir\uninstall.exe"

    Call LeaveSharedEntry
    Call LeaveOtherSpellings
    ; A log-on start of the time of one Run value for every folder stays one.
    Call LeaveSharedRunValue
    Pop $0
    ${If} $0 = 1
        Call WriteRunEntry
    ${EndIf}
    ; Moving between all users and one: the other entry and its shortcuts go.
    ${If} $ForAllUsers = 1
        !insertmacro LeaveScope HKCU current
    ${Else}
        !insertmacro LeaveScope HKLM all
    ${EndIf}
    Call UseScope

    Call ChooseShortcutSuffix
    CreateDirectory "$SMPROGRAMS\${START_MENU_FOLDER}"
    !insertmacro ForEachShortcut CreateStartMenuShortcut

    ${GetSize} $CompanionDir "/S=0K" $0 $1 $2
    ${GetSize} "$INSTDIR\Plugins" "/M=${PLUGIN_FILE} /S=0K /G=0" $1 $2 $3
    IntOp $0 $0 + $1
    WriteRegStr SHCTX $EntryKey "DisplayName" "${PRODUCT}"
    WriteRegStr SHCTX $EntryKey "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX $EntryKey "DisplayIcon" "$CompanionDir\zentrel-web.exe,0"
    WriteRegStr SHCTX $EntryKey "Publisher" "${PUBLISHER}"
    WriteRegStr SHCTX $EntryKey "InstallLocation" $CompanionDir
    WriteRegStr SHCTX $EntryKey "UninstallString" '"$CompanionDir\uninstall.exe"'
    WriteRegStr SHCTX $EntryKey "QuietUninstallString" '"$CompanionDir\uninstall.exe" /S'
    WriteRegStr SHCTX $EntryKey "StartMenuSuffix" $ShortcutSuffix
    WriteRegDWORD SHCTX $EntryKey "EstimatedSize" $0
    WriteRegDWORD SHCTX $EntryKey "NoModify" 1
    WriteRegDWORD SHCTX $EntryKey "NoRepair" 1
    ${If} $MadePlugins = 1
        WriteRegDWORD SHCTX $EntryKey "PluginsFolderMade" 1
    ${EndIf}

    ; The finish page does this when not silent; the elevated copy leaves
    ; it to the user's own process that started it.
    ${If} ${Silent}
    ${AndIf} $SwitchElevated != 1
        Call FinishSilently
    ${EndIf}
SectionEnd

Function FinishSilently
    ${If} $SwitchAutoStart = 1
        Call WriteRunEntry
    ${EndIf}
    ${If} $SwitchStartNow = 1
    ${OrIf} $TrayWasRunning = 1
        Call StartTray
    ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------
; The uninstaller.

; The uninstaller runs from Plugins\ZentrelRemote\ (or from a copy in the
; temporary folder, with $INSTDIR still that folder), and takes the player's
; folder from where it stands. A quoted "_?=FOLDER" is not NSIS's _?=: the
; copy that NSIS started takes the folder from it.
Function un.onInit
    ${GetParameters} $R0
    Push $R0
    Push '"_?='
    Call un.TextAfter
    Pop $1
    ${IfNot} ${Errors}
        Push $1
        Call un.WithoutEndingBackslash
        Pop $INSTDIR
    ${EndIf}
    ${GetOptions} $R0 "/ELEVATED" $0
    ${IfNot} ${Errors}
        StrCpy $SwitchElevated 1
    ${EndIf}
    Push $INSTDIR
    Call un.CanonicalFolder
    Pop $INSTDIR
FunctionEnd

!macro RemoveCompanionFile NAME
    Delete "$CompanionDir\${NAME}"
!macroend

; Adds a file that is still there to $R8 ("" when none is).
!macro NoteCompanionLeft NAME
    ${If} ${FileExists} "$CompanionDir\${NAME}"
        StrCpy $R8 "$R8 ${NAME}"
    ${EndIf}
!macroend

; Sets $InUseFile as FindFileInUse does, and to the folder itself when a
; program holds it (its current folder); a running tray program may be
; the one that does, and is closed before the folder counts.
Function un.FindRemovalInUse
    Call un.FindFileInUse
    ${If} $InUseFile == ""
    ${AndIf} $EXEDIR != $CompanionDir
    ${AndIf} $TrayRuns != 1
        Push $CompanionDir
        Call un.PathInUse
        Pop $0
        ${If} $0 = 1
            StrCpy $InUseFile $CompanionDir
        ${EndIf}
    ${EndIf}
FunctionEnd

; The install section's mirror.
Section "Uninstall"
    ${GetFileName} "$INSTDIR" $0
    ${If} $0 != "${COMPANION_FOLDER}"
    ${OrIfNot} ${FileExists} "$INSTDIR\*.*"
        SetErrorLevel ${EXIT_ERROR}
        Abort "$INSTDIR is not a ${COMPANION_FOLDER} folder; nothing was changed."
    ${EndIf}
    StrCpy $CompanionDir $INSTDIR
    ; Started in its own folder (as a shortcut or a console may start it),
    ; this process would hold that folder as its current one. (SetOutPath
    ; would say so in the details, as if something were put there.)
    System::Call 'kernel32::SetCurrentDirectoryW(w "$TEMP")'
    ${GetParent} "$INSTDIR" $R1  ; Plugins
    Call un.SetEntryKey
    ; Without an entry (removed by hand) only the files go: the shortcuts'
    ; names are the entry's to say.
    StrCpy $R7 1
    StrCpy $ForAllUsers 0
    ReadRegStr $0 HKCU $EntryKey "UninstallString"
    ${If} $0 == ""
        ReadRegStr $0 HKLM $EntryKey "UninstallString"
        ${If} $0 != ""
            StrCpy $ForAllUsers 1
        ${Else}
            StrCpy $R7 0
        ${EndIf}
    ${EndIf}
    Call un.UseScope
    ReadRegStr $ShortcutSuffix SHCTX $EntryKey "StartMenuSuffix"

    ; An entry for all users needs the rights to remove it.
    ${If} $ForAllUsers = 1
    ${AndIf} $SwitchElevated != 1
        Call un.IsElevated
        Pop $1
        ${If} $1 != 1
            StrCpy $0 "/ELEVATED"
            ${If} ${Silent}
                StrCpy $0 "/S $0"
            ${EndIf}
            Push "$0 _?=$INSTDIR"
            Call un.RelaunchElevated
            Pop $0
            SetErrorLevel $0
            Quit
        ${EndIf}
    ${EndIf}

    ; As the installer: checked before the tray program is closed, and
    ; after, when a refusal starts it again.
    Call un.FindTray
    Pop $TrayRuns
retry_before_closing:
    Call un.FindRemovalInUse
    ${If} $InUseFile != ""
        Call un.InUseText
        Pop $0
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION $0 /SD IDCANCEL IDRETRY retry_before_closing
        SetErrorLevel ${EXIT_IN_USE}
        Abort "$0 Nothing was changed."
    ${EndIf}
    Call un.StopTray
    Pop $TrayWasRunning
    ${If} $TrayWasRunning == "cancel"
        SetErrorLevel ${EXIT_CANCELLED}
        Abort "${TRAY_NAME} is running; nothing was changed."
    ${EndIf}
    StrCpy $TrayRuns 0
retry_after_closing:
    Call un.FindRemovalInUse
    ${If} $InUseFile != ""
        Call un.InUseText
        Pop $0
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION $0 /SD IDCANCEL IDRETRY retry_after_closing
        ${If} $TrayWasRunning = 1
            Call un.StartTray
        ${EndIf}
        SetErrorLevel ${EXIT_IN_USE}
        Abort "$0 Nothing was changed."
    ${EndIf}

    Delete "$R1\${PLUGIN_FILE}"
    !insertmacro ForEachCompanionFile RemoveCompanionFile

    ; Whatever could not go keeps the entry and the uninstaller, so that it
    ; can be run again.
    StrCpy $R8 ""
    ${If} ${FileExists} "$R1\${PLUGIN_FILE}"
        StrCpy $R8 " ${PLUGIN_FILE}"
    ${EndIf}
    !insertmacro ForEachCompanionFile NoteCompanionLeft
    ${If} $R8 != ""
        SetErrorLevel ${EXIT_ERROR}
        Abort "Could not remove:$R8. Close what uses them and run the uninstaller again."
    ${EndIf}

    Delete "$CompanionDir\uninstall.exe"
    RMDir $CompanionDir
    ${If} ${FileExists} "$CompanionDir\uninstall.exe"
    ${AndIf} $EXEDIR != $CompanionDir
        SetErrorLevel ${EXIT_ERROR}
        Abort "Could not remove $CompanionDir\uninstall.exe. Run the uninstaller again."
    ${EndIf}

    ${If} $R7 = 1
        !insertmacro ForEachShortcut RemoveStartMenuShortcut
        RMDir "$SMPROGRAMS\${START_MENU_FOLDER}"
    ${EndIf}
    Call un.LeaveOtherSpellings
    DeleteRegValue HKCU "${RUN_KEY}" $RunValue
    Call un.LeaveSharedRunValue
    Pop $0
    ReadRegDWORD $0 SHCTX $EntryKey "PluginsFolderMade"
    ${If} $0 = 1
        RMDir $R1  ; only when empty: the player's own plug-ins stay
    ${EndIf}
    DeleteRegKey SHCTX $EntryKey
SectionEnd
