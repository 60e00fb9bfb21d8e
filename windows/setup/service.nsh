; The service manager's calls the installer and the uninstaller make, through the System plugin
; straight into advapi32, so that every step answers with the system's own error code and runs
; the same on every Windows (and under wine, whose sc.exe knows only a few of sc's verbs).
; Each macro leaves 0 in $0 on success, else the system error code.

!define SC_MANAGER_ALL_ACCESS 0xF003F
!define SERVICE_ALL_ACCESS 0xF01FF
!define SERVICE_WIN32_OWN_PROCESS 0x10
!define SERVICE_AUTO_START 2
!define SERVICE_ERROR_NORMAL 1
!define SERVICE_CONTROL_STOP 1
!define SERVICE_STOPPED 1
!define SERVICE_RUNNING 4
!define SERVICE_CONFIG_DESCRIPTION 1
!define SERVICE_CONFIG_FAILURE_ACTIONS 2
!define SERVICE_CONFIG_FAILURE_ACTIONS_FLAG 4
!define SC_ACTION_RESTART 1
!define ERROR_SERVICE_DOES_NOT_EXIST 1060
!define ERROR_SERVICE_ALREADY_RUNNING 1056
!define ERROR_SERVICE_NOT_ACTIVE 1062
!define ERROR_TIMEOUT 1460
!define ERROR_INVALID_LEVEL 124

Var ScManager
Var ScService

; Opens the service manager and the service; $0 is 0, or the error (1060: there is no such service).
!macro ServiceOpen
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_ALL_ACCESS}) p .s ?e'
  Pop $0
  Pop $ScManager
  ${If} $ScManager != 0
    System::Call 'advapi32::OpenServiceW(p $ScManager, w "${SERVICE_NAME}", i ${SERVICE_ALL_ACCESS}) p .s ?e'
    Pop $0
    Pop $ScService
    ${If} $ScService != 0
      StrCpy $0 0
    ${EndIf}
  ${Else}
    StrCpy $ScService 0
  ${EndIf}
!macroend

!macro ServiceClose
  ${If} $ScService != 0
    System::Call 'advapi32::CloseServiceHandle(p $ScService)'
    StrCpy $ScService 0
  ${EndIf}
  ${If} $ScManager != 0
    System::Call 'advapi32::CloseServiceHandle(p $ScManager)'
    StrCpy $ScManager 0
  ${EndIf}
!macroend

; The open service's current state into $1 (0 when it cannot be read).
!macro ServiceState
  System::Alloc 28
  Pop $2
  System::Call 'advapi32::QueryServiceStatus(p $ScService, p $2) i .r3'
  ${If} $3 <> 0
    System::Call '*$2(i, i .r1)'
  ${Else}
    StrCpy $1 0
  ${EndIf}
  System::Free $2
!macroend

; Waits up to the given number of half-seconds for the open service to reach the state;
; $0 is 0 or ERROR_TIMEOUT.
!macro ServiceWaitFor state halfSeconds
  StrCpy $4 0
  ${Do}
    !insertmacro ServiceState
    ${If} $1 = ${state}
      StrCpy $0 0
      ${Break}
    ${EndIf}
    ${If} $4 >= ${halfSeconds}
      StrCpy $0 ${ERROR_TIMEOUT}
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $4 $4 + 1
  ${Loop}
!macroend

; Asks the open service to stop and waits until it has (two minutes at most: it closes its
; connections and lays its standing rules first).
!macro ServiceStop
  System::Alloc 28
  Pop $2
  System::Call 'advapi32::ControlService(p $ScService, i ${SERVICE_CONTROL_STOP}, p $2) i .r3 ?e'
  Pop $0
  System::Free $2
  ${If} $3 <> 0
  ${OrIf} $0 = ${ERROR_SERVICE_NOT_ACTIVE}
    !insertmacro ServiceWaitFor ${SERVICE_STOPPED} 240
  ${EndIf}
!macroend

; Starts the open service and waits up to a minute for it to run.
!macro ServiceStart
  System::Call 'advapi32::StartServiceW(p $ScService, i 0, p 0) i .r3 ?e'
  Pop $0
  ${If} $3 <> 0
  ${OrIf} $0 = ${ERROR_SERVICE_ALREADY_RUNNING}
    !insertmacro ServiceWaitFor ${SERVICE_RUNNING} 120
  ${EndIf}
!macroend

; Makes the service, or sets an existing one to this install: its own process as the local
; system account, started with Windows after the service it depends on, the program's path in
; quotes (it holds a blank).
!macro ServiceCreateOrConfigure path
  ; The dependencies are a list of names, each ending in a zero, ended by one more zero.
  System::Call '*(&w${SERVICE_DEPENDENCY_UNITS} "${SERVICE_DEPENDENCY}") p .r5'
  ${If} $ScService != 0
    System::Call 'advapi32::ChangeServiceConfigW(p $ScService, i ${SERVICE_WIN32_OWN_PROCESS}, \
        i ${SERVICE_AUTO_START}, i ${SERVICE_ERROR_NORMAL}, w `"${path}"`, p 0, p 0, p r5, w "LocalSystem", \
        w "", w "${SERVICE_DISPLAY_NAME}") i .r3 ?e'
    Pop $0
    ${If} $3 <> 0
      StrCpy $0 0
    ${EndIf}
  ${Else}
    System::Call 'advapi32::CreateServiceW(p $ScManager, w "${SERVICE_NAME}", w "${SERVICE_DISPLAY_NAME}", \
        i ${SERVICE_ALL_ACCESS}, i ${SERVICE_WIN32_OWN_PROCESS}, i ${SERVICE_AUTO_START}, \
        i ${SERVICE_ERROR_NORMAL}, w `"${path}"`, p 0, p 0, p r5, p 0, p 0) p .s ?e'
    Pop $0
    Pop $ScService
    ${If} $ScService != 0
      StrCpy $0 0
    ${EndIf}
  ${EndIf}
  System::Free $5
!macroend

; The description, and the recovery: the service restarts its own host six times within about
; four minutes (waits of 5 to 120 seconds) before it stops with an error; the service manager
; then takes over with longer waits, 2 and 5 minutes and every 10 minutes after that, and
; forgets the failures after a day without one. The flag makes a stop with an error count as a
; failure, not only a crash.
!macro ServiceRecovery
  ; Through a register: the text may hold the quote marks of the call's own text.
  StrCpy $7 "${SERVICE_DESCRIPTION}"
  System::Call '*(w r7) p .r5'
  System::Call 'advapi32::ChangeServiceConfig2W(p $ScService, i ${SERVICE_CONFIG_DESCRIPTION}, p r5) i .r3 ?e'
  Pop $0
  System::Free $5
  ${If} $3 <> 0
    ; SC_ACTION {type, delay in ms}; SERVICE_FAILURE_ACTIONSW with its x64 padding written out.
    System::Call '*(i ${SC_ACTION_RESTART}, i 120000, i ${SC_ACTION_RESTART}, i 300000, \
        i ${SC_ACTION_RESTART}, i 600000) p .r6'
    System::Call '*(i 86400, i 0, p 0, p 0, i 3, i 0, p r6) p .r5'
    System::Call 'advapi32::ChangeServiceConfig2W(p $ScService, i ${SERVICE_CONFIG_FAILURE_ACTIONS}, p r5) i .r3 ?e'
    Pop $0
    System::Free $5
    System::Free $6
  ${EndIf}
  ${If} $3 <> 0
    System::Call '*(i 1) p .r5'
    System::Call 'advapi32::ChangeServiceConfig2W(p $ScService, i ${SERVICE_CONFIG_FAILURE_ACTIONS_FLAG}, p r5) i .r3 ?e'
    Pop $0
    System::Free $5
    ; Wine's service manager has no such setting; every Windows since Vista has.
    ${If} $3 = 0
    ${AndIf} $0 = ${ERROR_INVALID_LEVEL}
      DetailPrint "This system's service manager counts only crashes as failures."
      StrCpy $3 1
    ${EndIf}
  ${EndIf}
  ${If} $3 <> 0
    StrCpy $0 0
  ${EndIf}
!macroend

; Marks the open service for deletion; it goes once its last handle closes.
!macro ServiceDelete
  System::Call 'advapi32::DeleteService(p $ScService) i .r3 ?e'
  Pop $0
  ${If} $3 <> 0
    StrCpy $0 0
  ${EndIf}
!macroend
