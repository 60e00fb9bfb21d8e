; corvane-setup.exe: installs the service program and the desktop program into
; %ProgramFiles%\Corvane, sets up and starts the service, and starts the tray at the sign-in
; of whoever installs it. Started with /silent (as the service does for an update) or /S it
; asks nothing. An update over a running service stops it, swaps the programs and starts it
; again; when that fails the old programs go back, the old service starts again, and
; update-failed.txt in the data folder says which version failed and why, for the service
; to show.
;
; The build gives: VERSION, VERSION_QUAD (four numbers for the version record), CODE,
; SVC_EXE (the built corvane-svc.exe), DESK_EXE (the built corvane.exe, when there is one),
; OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define SERVICE_NAME "Corvane"
!define SERVICE_DISPLAY_NAME "Corvane"
!define SERVICE_DESCRIPTION "Keeps this PC's per-program network rules, its kill switch and the company VPN."
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Corvane"
!define FAILED_FILE "update-failed.txt"

!include service.nsh

Name "Corvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Corvane"
ShowInstDetails show
ShowUninstDetails show
BrandingText "Corvane ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIAddVersionKey "ProductName" "Corvane"
VIAddVersionKey "CompanyName" "Corvane"
VIAddVersionKey "FileDescription" "Corvane setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Corvane"

!define MUI_ABORTWARNING
!define MUI_UNCOMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var DataDir        ; %ProgramData%\Corvane, the service's own folder
Var Upgrade        ; 1 when an earlier install's service was there
Var SwappedSvc     ; 1 once corvane-svc.exe is swapped in, for putting the old one back
!ifdef DESK_EXE
Var SwappedDesk    ; the same for corvane.exe
!endif
Var Reason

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
!macro SwapIn name source flag
  Delete "$INSTDIR\${name}.new"
  ClearErrors
  File "/oname=$INSTDIR\${name}.new" "${source}"
  ${If} ${Errors}
    StrCpy $Reason "${name} could not be written to $INSTDIR."
    Goto swap_failed
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${name}"
    Delete "$INSTDIR\${name}.old"
    ClearErrors
    Rename "$INSTDIR\${name}" "$INSTDIR\${name}.old"
    ${If} ${Errors}
      StrCpy $Reason "The old ${name} could not be moved aside."
      Goto swap_failed
    ${EndIf}
  ${EndIf}
  ClearErrors
  Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
  ${If} ${Errors}
    Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
    StrCpy $Reason "The new ${name} could not be put in place."
    Goto swap_failed
  ${EndIf}
  StrCpy ${flag} 1
!macroend

; Puts back the old copy of a program that was swapped in.
!macro SwapBack name flag
  ${If} ${flag} = 1
  ${AndIf} ${FileExists} "$INSTDIR\${name}.old"
    Delete "$INSTDIR\${name}"
    Rename "$INSTDIR\${name}.old" "$INSTDIR\${name}"
  ${EndIf}
!macroend

; After a good install the old copies go, now or at the next start when one still runs.
!macro DropOld name
  Delete /REBOOTOK "$INSTDIR\${name}.old"
  Delete "$INSTDIR\${name}.new"
!macroend

Section "Corvane" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  StrCpy $SwappedSvc 0
!ifdef DESK_EXE
  StrCpy $SwappedDesk 0
!endif
  StrCpy $Upgrade 0

  DetailPrint "Stopping the service..."
  !insertmacro ServiceOpen
  ${If} $0 = 0
    StrCpy $Upgrade 1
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

  DetailPrint "Putting the programs in place..."
  !insertmacro SwapIn "corvane-svc.exe" "${SVC_EXE}" $SwappedSvc
!ifdef DESK_EXE
  !insertmacro SwapIn "corvane.exe" "${DESK_EXE}" $SwappedDesk
!endif

  DetailPrint "Setting up the service..."
  !insertmacro ServiceCreateOrConfigure "$INSTDIR\corvane-svc.exe"
  ${If} $0 <> 0
    StrCpy $Reason "The service could not be set up (error $0)."
    Goto swap_failed
  ${EndIf}
  !insertmacro ServiceRecovery
  ${If} $0 <> 0
    StrCpy $Reason "The service's recovery could not be set (error $0)."
    Goto swap_failed
  ${EndIf}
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
  CreateShortcut "$SMPROGRAMS\Corvane.lnk" "$INSTDIR\corvane.exe" "" "$INSTDIR\corvane.exe" 0
  ; The tray of whoever installs; it is the user's own value, as the desktop program expects.
  WriteRegStr HKCU "${RUN_KEY}" "${RUN_VALUE}" '"$INSTDIR\corvane.exe" --tray'
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  Call WriteUninstallEntry
  ; An earlier failure is over once this version runs.
  ${If} $DataDir != ""
    Delete "$DataDir\${FAILED_FILE}"
  ${EndIf}
  DetailPrint "Corvane ${VERSION} is installed."
  Return

swap_failed:
  ; Back to the programs that were there, and their service running again.
  !insertmacro SwapBack "corvane-svc.exe" $SwappedSvc
!ifdef DESK_EXE
  !insertmacro SwapBack "corvane.exe" $SwappedDesk
!endif
  ${If} $ScService != 0
    ${If} $Upgrade = 1
      !insertmacro ServiceCreateOrConfigure "$INSTDIR\corvane-svc.exe"
      !insertmacro ServiceStart
    ${Else}
      !insertmacro ServiceDelete
    ${EndIf}
  ${EndIf}
  !insertmacro ServiceClose
failed:
  Call WriteFailure
  DetailPrint "$Reason"
  MessageBox MB_ICONSTOP "Corvane ${VERSION} could not be installed. $Reason" /SD IDOK
  SetErrorLevel 1
  Abort
SectionEnd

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

; Windows' list of apps: name, version, publisher, date, size and the uninstaller.
Function WriteUninstallEntry
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Corvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Corvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvane-svc.exe"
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

Section "un.Corvane" UnSecMain
  SectionIn RO
  DetailPrint "Stopping and removing the service..."
  !insertmacro ServiceOpen
  ${If} $0 = 0
    !insertmacro ServiceStop
    !insertmacro ServiceDelete
    ${If} $0 <> 0
      DetailPrint "The service could not be removed (error $0)."
    ${EndIf}
  ${EndIf}
  !insertmacro ServiceClose

  ; The service laid standing rules that keep the network closed while it is away: take them off.
  ${If} ${FileExists} "$INSTDIR\corvane-svc.exe"
    DetailPrint "Taking the standing kill switch away..."
    nsExec::ExecToLog '"$INSTDIR\corvane-svc.exe" release'
    Pop $0
    ${If} $0 != 0
      DetailPrint "corvane-svc release answered $0."
      MessageBox MB_ICONEXCLAMATION "The standing kill switch could not be taken away, so this PC's network may \
          stay closed. Run $\"corvane-svc.exe release$\" as an administrator before removing it by hand." /SD IDOK
    ${EndIf}
  ${EndIf}

  Delete /REBOOTOK "$INSTDIR\corvane-svc.exe"
  Delete /REBOOTOK "$INSTDIR\corvane.exe"
  Delete "$INSTDIR\corvane-svc.exe.old"
  Delete "$INSTDIR\corvane.exe.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  Delete "$SMPROGRAMS\Corvane.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Kept unless ticked: the rules, the VPN profile and the logs stay for a later install.
Section /o "un.Remove the settings and logs too" UnSecData
  ${If} $DataDir != ""
    DetailPrint "Removing $DataDir..."
    RMDir /r "$DataDir"
  ${EndIf}
SectionEnd
