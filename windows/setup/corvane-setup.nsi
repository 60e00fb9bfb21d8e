; corvane-setup.exe: installs the service program and the desktop program into
; %ProgramFiles%\Corvane, sets up and starts the service, starts the tray at every user's
; sign-in and, after an install, in the session of whoever installs it. Started with /silent
; (as the service does for an update) or /S it asks nothing. An update over a running service
; asks the desktop programs to close, stops the service, swaps the programs and starts it
; again; when that fails the old programs go back, the old service starts again, and
; update-failed.txt in the data folder says which version failed and why, for the service
; to show. The uninstall commands of its entry in the list of apps (uninstall.exe, which runs
; this program's uninstaller, remove.exe) end when the removal has ended, with its code: 0, 3010
; when a file goes only at the next restart, 1 when a step failed.
;
; The build gives: VERSION, VERSION_QUAD (four numbers for the version record), CODE,
; SVC_EXE (the built corvane-svc.exe), UNINSTALL_EXE (the built uninstall.exe), DESK_EXE (the
; built corvane.exe, when there is one), OUTFILE, MAKER (the maker's name), ICON, SIDE_BITMAP
; (the welcome and finish pages' picture); and when set: ABOUT_URL, HELP_URL, WIREGUARD_DLL
; (the WireGuard driver's library, installed beside the service) and SIGN (a command that
; signs the file named by its last argument, for the installer and the uninstaller).

Unicode true
Target amd64-unicode
; A test may ask for a quicker compression.
!ifndef COMPRESSOR
  !define COMPRESSOR "/SOLID lzma"
!endif
SetCompressor ${COMPRESSOR}
; Only the files it installs carry a time, the commit's, which the build gives their copies
; (carry.sh); none carries the build's or a checkout's: two builds of one commit make the same
; installer.
SetDateSave off
RequestExecutionLevel admin
ManifestSupportedOS all
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"
!ifdef SIGN
  !finalize '${SIGN} "%1"'
  !uninstfinalize '${SIGN} "%1"'
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include MUI2.nsh

!define SERVICE_NAME "Corvane"
!define SERVICE_DISPLAY_NAME "Corvane"
!define SERVICE_DESCRIPTION "Keeps this PC's per-program network rules, its kill switch and the company VPN."
; The filtering engine's service, which must run before Corvane's can lay its rules.
!define SERVICE_DEPENDENCY "BFE"
!define SERVICE_DEPENDENCY_UNITS 5  ; its three letters and two zeros
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The service's source in the Application log, whose lines its own message table describes.
!define EVENT_SOURCE_KEY "System\CurrentControlSet\Services\EventLog\Application\Corvane"
!define RUN_VALUE "Corvane"
!define FAILED_FILE "update-failed.txt"
; Where the WebView2 runtime registers itself (the desktop program reads the same key).
!define WEBVIEW_KEY "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!include service.nsh
!include desktop.nsh

Name "Corvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Corvane"
ShowInstDetails show
ShowUninstDetails show
BrandingText "Corvane ${VERSION}"
UninstallCaption "Remove Corvane"

; One record for the installer and the uninstaller, which is written from the same program.
VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "Corvane"
VIAddVersionKey "CompanyName" "${MAKER}"
VIAddVersionKey "FileDescription" "Installs and removes Corvane"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey "OriginalFilename" "corvane-setup.exe"

Var DataDir        ; %ProgramData%\Corvane, the service's own folder
Var Upgrade        ; 1 when an earlier install's service was there
Var SwappedSvc     ; 1 once corvane-svc.exe is swapped in, for putting the old one back
!ifdef DESK_EXE
Var SwappedDesk    ; the same for corvane.exe
!endif
!ifdef WIREGUARD_DLL
Var SwappedWg      ; the same for wireguard.dll
!endif
Var Reason
Var FinishText     ; the finish page's words, which depend on the WebView2 runtime

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE_BITMAP}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${SIDE_BITMAP}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Stop setting up Corvane? Nothing on this PC changes."
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TITLE "Corvane ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Corvane guards this PC's network: it decides which programs may go online, can close \
    the network when something goes wrong, and carries the company VPN.$\r$\n$\r$\nSetup installs Corvane's service, \
    which lays the network rules and starts with Windows, and the Corvane window with its icon beside the clock for \
    everyone who signs in. An update keeps your rules and settings.$\r$\n$\r$\nClick Install to go on."
!define MUI_PAGE_CUSTOMFUNCTION_PRE WelcomeButton
!insertmacro MUI_PAGE_WELCOME
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Corvane is installed"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "The service runs and protects this PC."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Corvane could not be installed"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "This PC keeps what it had before. The details say why."
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Corvane is installed"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!ifdef DESK_EXE
  !define MUI_FINISHPAGE_RUN
  !define MUI_FINISHPAGE_RUN_TEXT "Open Corvane"
  !define MUI_FINISHPAGE_RUN_FUNCTION OpenWindow
!endif
!define MUI_FINISHPAGE_TEXT_REBOOT "Some of the old files are still in use. Windows removes them when it restarts."
!define MUI_FINISHPAGE_TEXT_REBOOTNOW "Restart now"
!define MUI_FINISHPAGE_TEXT_REBOOTLATER "Restart later"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "Corvane's service, its network rules and the Corvane window will be removed from \
    this PC, for every user. The network works without them as it did before Corvane."
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_COMPONENTSPAGE_TEXT_TOP "Your rules, the VPN profile and the logs stay for a later install, unless you \
    tick the box."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Also remove:"
!insertmacro MUI_UNPAGE_COMPONENTS
; (MUI2's instfiles page forgets to unset its abort header after use.)
!undef MUI_INSTFILESPAGE_ABORTHEADER_TEXT
!undef MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Corvane is removed"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Its service and network rules are gone from this PC."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Corvane could not be removed"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "The details say what is left."
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Corvane is removed"
!define MUI_FINISHPAGE_TEXT "Corvane's service, its network rules and its programs are gone from this PC."
!define MUI_FINISHPAGE_TEXT_REBOOT "Some of Corvane's files are still in use. Windows removes them when it restarts."
!define MUI_FINISHPAGE_TEXT_REBOOTNOW "Restart now"
!define MUI_FINISHPAGE_TEXT_REBOOTLATER "Restart later"
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; The welcome page's button says what it does: the next step installs.
Function WelcomeButton
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:&Install"
FunctionEnd

; The data folder as the service names it: "Corvane" in the folder %ProgramData% names.
!macro FindDataDir
  ReadEnvStr $DataDir ProgramData
  StrCpy $0 $DataDir 2 1
  ${If} $0 != ":\"
    StrCpy $DataDir ""
  ${Else}
    StrCpy $DataDir "$DataDir\Corvane"
  ${EndIf}
!macroend

; Administrator rights are asked for by the manifest; refuse to go on without them, and let
; only one setup run at a time (the service may start one while someone runs another).
!macro CheckRights
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "Corvane's setup needs administrator rights." /SD IDOK
    SetErrorLevel 5
    Quit
  ${EndIf}
  System::Call 'kernel32::CreateMutexW(p 0, i 1, w "Global\CorvaneSetup") p .r1 ?e'
  Pop $0
  ${If} $0 = 183
    MessageBox MB_ICONSTOP "Corvane's setup is running already." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/silent" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  ; The service and the tray look for the programs here; the folder is not a choice.
  StrCpy $INSTDIR "$PROGRAMFILES64\Corvane"
  !insertmacro CheckRights
  !insertmacro FindDataDir
FunctionEnd

; Puts one built program in place: written beside it as ".new" first, then the old one moved
; aside to ".old" (a running program can be renamed, not overwritten) and the new one renamed in.
; The temporary names stay out of the details: they name the step instead.
!macro SwapIn name source flag
  DetailPrint "Putting ${name} in place..."
  SetDetailsPrint none
  Delete "$INSTDIR\${name}.new"
  ClearErrors
  SetDateSave on
  File "/oname=$INSTDIR\${name}.new" "${source}"
  SetDateSave off
  ${If} ${Errors}
    SetDetailsPrint both
    StrCpy $Reason "${name} could not be written to $INSTDIR."
    Goto swap_failed
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${name}"
    Delete "$INSTDIR\${name}.old"
    ClearErrors
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
    ${If} ${Errors}
      SetDetailsPrint both
      StrCpy $Reason "The old ${name} could not be moved aside."
      Goto swap_failed
    ${EndIf}
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
  ${If} ${Errors}
    Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
    SetDetailsPrint both
    StrCpy $Reason "The new ${name} could not be put in place."
    Goto swap_failed
  ${EndIf}
  SetDetailsPrint both
  StrCpy ${flag} 1
!macroend

; Puts back the old copy of a program that was swapped in.
!macro SwapBack name flag
  ${If} ${flag} = 1
  ${AndIf} ${FileExists} "$INSTDIR\${name}.old"
    SetDetailsPrint none
    Delete "$INSTDIR\${name}"
    Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
    SetDetailsPrint both
  ${EndIf}
!macroend

; After a good install the old copies go, now or at the next start when one still runs.
!macro DropOld name
  SetDetailsPrint none
  Delete /REBOOTOK "$INSTDIR\${name}.old"
  Delete "$INSTDIR\${name}.new"
  SetDetailsPrint both
!macroend

; After a failed one the new copy that could not be put in place goes (SwapIn writes a ".new"
; afresh each time, so whatever is there is this run's).
!macro DropNew name
  SetDetailsPrint none
  Delete /REBOOTOK "$INSTDIR\${name}.new"
  SetDetailsPrint both
!macroend

Section "Corvane" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  StrCpy $SwappedSvc 0
!ifdef DESK_EXE
  StrCpy $SwappedDesk 0
!endif
!ifdef WIREGUARD_DLL
  StrCpy $SwappedWg 0
!endif
  StrCpy $Upgrade 0

  !insertmacro ServiceOpen
  ${If} $0 = 0
    StrCpy $Upgrade 1
    DetailPrint "Stopping the service..."
    !insertmacro ServiceStop
    ${If} $0 <> 0
      StrCpy $Reason "The running service did not stop (error $0)."
      !insertmacro ServiceClose
      Goto failed
    ${EndIf}
  ${ElseIf} $0 <> ${ERROR_SERVICE_DOES_NOT_EXIST}
    StrCpy $Reason "The service manager could not be opened (error $0)."
    !insertmacro ServiceClose
    Goto failed
  ${EndIf}

!ifdef DESK_EXE
  ; The old window and trays run the old program: they close before it is replaced.
  Call CloseDesktopPrograms
!endif
  !insertmacro SwapIn "corvane-svc.exe" "${SVC_EXE}" $SwappedSvc
!ifdef DESK_EXE
  !insertmacro SwapIn "corvane.exe" "${DESK_EXE}" $SwappedDesk
!endif
!ifdef WIREGUARD_DLL
  ; The WireGuard driver's library, which the service loads from its own folder only.
  !insertmacro SwapIn "wireguard.dll" "${WIREGUARD_DLL}" $SwappedWg
!endif

  DetailPrint "Setting up the service..."
  !insertmacro ServiceCreateOrConfigure "$INSTDIR\corvane-svc.exe"
  ${If} $0 <> 0
    StrCpy $Reason "The service could not be set up (error $0)."
    Goto swap_failed
  ${EndIf}
  !insertmacro ServiceRecovery
  ${If} $0 <> 0
    StrCpy $Reason "The service's description and recovery could not be set (error $0)."
    Goto swap_failed
  ${EndIf}
  ; Without its source the log would show each of the service's lines with Windows' preface
  ; that the description cannot be found.
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\corvane-svc.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
  DetailPrint "Starting the service..."
  !insertmacro ServiceStart
  ${If} $0 <> 0
    StrCpy $Reason "The new service did not start (error $0)."
    Goto swap_failed
  ${EndIf}
  !insertmacro ServiceClose

  !insertmacro DropOld "corvane-svc.exe"
!ifdef DESK_EXE
  !insertmacro DropOld "corvane.exe"
!endif
!ifdef WIREGUARD_DLL
  !insertmacro DropOld "wireguard.dll"
!endif
!ifdef DESK_EXE
  CreateShortcut "$SMPROGRAMS\Corvane.lnk" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.exe" 0
  ; The tray of every user who signs in; earlier versions wrote it for the installing user alone.
  WriteRegStr HKLM "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\corvane.exe" --tray'
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
!endif
  SetDetailsPrint none
  WriteUninstaller "$INSTDIR\remove.exe"
  SetDateSave on
  File "/oname=$INSTDIR\uninstall.exe" "${UNINSTALL_EXE}"
  SetDateSave off
  SetDetailsPrint both
  Call WriteUninstallEntry
  ; An earlier failure is over once this version runs.
  ${If} $DataDir != ""
    Delete "$DataDir\${FAILED_FILE}"
  ${EndIf}
  Call SayWhatRuns
!ifdef DESK_EXE
  Call StartTray
!endif
  ${If} ${RebootFlag}
    DetailPrint "Some of the old files are still in use: Windows removes them when it restarts."
  ${EndIf}
  DetailPrint "Corvane ${VERSION} is installed."
  Return

swap_failed:
  ; Back to the programs that were there, and their service running again; nothing of this
  ; version stays behind.
  !insertmacro SwapBack "corvane-svc.exe" $SwappedSvc
  !insertmacro DropNew "corvane-svc.exe"
!ifdef DESK_EXE
  !insertmacro SwapBack "corvane.exe" $SwappedDesk
  !insertmacro DropNew "corvane.exe"
!endif
!ifdef WIREGUARD_DLL
  !insertmacro SwapBack "wireguard.dll" $SwappedWg
  !insertmacro DropNew "wireguard.dll"
!endif
  ${If} $ScService != 0
    ${If} $Upgrade = 1
      !insertmacro ServiceCreateOrConfigure "$INSTDIR\corvane-svc.exe"
      !insertmacro ServiceStart
    ${Else}
      !insertmacro ServiceDelete
    ${EndIf}
  ${EndIf}
  ${If} $Upgrade = 0
    DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  ${EndIf}
  !insertmacro ServiceClose
!ifdef DESK_EXE
  ; The trays closed for the update run the old program again.
  ${If} $Upgrade = 1
    Call StartTray
  ${EndIf}
!endif
failed:
  Call WriteFailure
  DetailPrint "$Reason"
  MessageBox MB_ICONSTOP "Corvane ${VERSION} could not be installed. $Reason" /SD IDOK
  SetErrorLevel 1
  Abort
SectionEnd

; The finish page's words: protection works either way; the window needs the WebView2 runtime.
Function SayWhatRuns
  StrCpy $FinishText "Corvane's service runs and protects this PC from now on, also before anyone signs in."
!ifdef DESK_EXE
  StrCpy $FinishText "$FinishText Its icon beside the clock opens the Corvane window."
  Call WebViewRuntime
  Pop $0
  ${If} $0 == ""
    StrCpy $FinishText "$FinishText$\r$\n$\r$\nThe Corvane window needs Microsoft's WebView2 runtime, which this PC \
        lacks. Protection works without it; install the runtime from Microsoft to open the window."
    DetailPrint "The WebView2 runtime is missing: protection works, and the window opens once it is installed."
  ${EndIf}
!endif
FunctionEnd

!ifdef DESK_EXE
; The WebView2 runtime's version, or "" when none is installed: the machine's registration (in
; the 32-bit view), then the installing user's, as the desktop program looks.
Function WebViewRuntime
  SetRegView 32
  ReadRegStr $0 HKLM "${WEBVIEW_KEY}" "pv"
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "${WEBVIEW_KEY}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  Push $0
FunctionEnd
!endif

; An update that failed is told to the service: first line the version that failed, then why.
; Only into the service's own folder, which only an update finds made.
Function WriteFailure
  ${If} $Upgrade = 1
  ${AndIf} $DataDir != ""
  ${AndIf} ${FileExists} "$DataDir\*.*"
    ClearErrors
    FileOpen $0 "$DataDir\${FAILED_FILE}" w
    ${IfNot} ${Errors}
      FileWrite $0 "${VERSION}$\r$\n$Reason$\r$\n"
      FileClose $0
    ${EndIf}
  ${EndIf}
FunctionEnd

; Windows' list of apps: name, version, maker, links, icon, date, size and the uninstaller.
Function WriteUninstallEntry
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Corvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
!if "${ABOUT_URL}" != ""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${ABOUT_URL}"
!endif
!if "${HELP_URL}" != ""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${HELP_URL}"
!endif
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\corvane-svc.exe",0'
  ; Each ends when the removal has ended, with its code.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro CheckRights
  !insertmacro FindDataDir
FunctionEnd

; A program and every copy of it an install may have left: the ones an update moved aside
; (".old") and those a failed one could not take away (".new"), now or at the next restart.
!macro RemoveProgram name
  Delete /REBOOTOK "$INSTDIR\${name}"
  Delete /REBOOTOK "$INSTDIR\${name}.old"
  Delete /REBOOTOK "$INSTDIR\${name}.new"
!macroend

Section "un.Corvane" UnSecMain
  SectionIn RO
  StrCpy $Reason ""
  ; Out of the program folder, which goes at the end, whatever folder the caller started in.
  SetOutPath "$TEMP"
  !insertmacro ServiceOpen
  ${If} $0 = 0
    DetailPrint "Stopping and removing the service..."
    !insertmacro ServiceStop
    !insertmacro ServiceDelete
    ${If} $0 <> 0
      StrCpy $Reason "The service could not be removed (error $0)."
      DetailPrint "$Reason"
    ${EndIf}
  ${ElseIf} $0 <> ${ERROR_SERVICE_DOES_NOT_EXIST}
    StrCpy $Reason "The service manager could not be opened (error $0), so the service is still there."
    DetailPrint "$Reason"
  ${EndIf}
  !insertmacro ServiceClose

  ; The service laid standing rules that keep the network closed while it is away: take them off.
  ${If} ${FileExists} "$INSTDIR\corvane-svc.exe"
    DetailPrint "Taking the standing kill switch away..."
    nsExec::ExecToLog '"$INSTDIR\corvane-svc.exe" release'
    Pop $0
    ${If} $0 != 0
      DetailPrint "corvane-svc release answered $0."
      ${If} $Reason == ""
        StrCpy $Reason "The standing kill switch could not be taken away."
      ${EndIf}
      MessageBox MB_ICONEXCLAMATION "The standing kill switch could not be taken away, so this PC's network may \
          stay closed. Run $\"corvane-svc.exe release$\" as an administrator before removing it by hand." /SD IDOK
    ${EndIf}
  ${EndIf}

  ; No tray starts at a sign-in any more, and the running ones close before their program goes.
  DeleteRegValue HKLM "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Call un.CloseDesktopPrograms

  DetailPrint "Removing the programs..."
  SetDetailsPrint none
  !insertmacro RemoveProgram "corvane-svc.exe"
  !insertmacro RemoveProgram "corvane.exe"
  !insertmacro RemoveProgram "wireguard.dll"
  Call un.RemoveUninstaller
  RMDir /REBOOTOK "$INSTDIR"
  Delete "$SMPROGRAMS\Corvane.lnk"
  SetDetailsPrint both
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  ; The code whoever started the uninstaller waits for: an error when a step failed, 3010
  ; when something goes only at the next restart (the finish page offers it), else 0.
  ${If} $Reason != ""
    DetailPrint "Corvane could not be removed whole: $Reason"
    SetErrorLevel 1
  ${ElseIf} ${RebootFlag}
    DetailPrint "Some of Corvane's files are still in use: Windows removes them when it restarts."
    SetErrorLevel 3010
  ${EndIf}
SectionEnd

; The uninstaller (remove.exe) runs from a copy in the temporary folder; uninstall.exe, which
; started it and waits for it, may be running. A running program cannot be deleted but can be
; moved: out of the program folder, to the temporary folder, where it goes at the next restart
; as the uninstaller's copies do. It is no part of the installed product, so it asks for no
; restart; only when it cannot be moved does it stay in the program folder until the restart.
Function un.RemoveUninstaller
  Delete /REBOOTOK "$INSTDIR\remove.exe"
  ClearErrors
  Delete "$INSTDIR\uninstall.exe"
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  GetTempFileName $0
  Delete $0
  ClearErrors
  Rename "$INSTDIR\uninstall.exe" $0
  ${If} ${Errors}
    Delete /REBOOTOK "$INSTDIR\uninstall.exe"
  ${Else}
    ; MOVEFILE_DELAY_UNTIL_REBOOT, without the restart flag that Delete /REBOOTOK would raise.
    System::Call 'kernel32::MoveFileExW(w r0, p 0, i 4)'
  ${EndIf}
FunctionEnd

; Kept unless ticked: the rules, the VPN profile and the logs stay for a later install.
Section /o "un.My rules, VPN profile and logs" UnSecData
  ${If} $DataDir != ""
    DetailPrint "Removing $DataDir..."
    RMDir /r "$DataDir"
  ${EndIf}
SectionEnd
