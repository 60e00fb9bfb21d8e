; The desktop program's processes, as the installer and the uninstaller meet them: asking the
; running window and trays to close before their program is replaced or removed, and starting
; the tray (or the window) as the signed-in user after an install.

!define CLOSE_WAIT_HALF_SECONDS 20   ; how long the running programs have to close: 10 s
!define TRAY_CLASS "CorvaneTrayWindow"
!define WINDOW_CLASS "CorvaneBrowserWindow"

; How many corvane.exe processes run, in every session, into $0 (the system's process list;
; PROCESSENTRY32W is 568 bytes on x64, its file name 260 units at offset 44).
!macro CountDesktopPrograms
  StrCpy $0 0
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r1'
  ${If} $1 <> -1
    System::Call '*(i 568, i, i, i, l, i, i, i, i, i, &w260) p .r2'
    System::Call 'kernel32::Process32FirstW(p r1, p r2) i .r3'
    ${DoWhile} $3 <> 0
      System::Call '*$2(i, i, i, i, l, i, i, i, i, i, &w260 .r4)'
      ${If} $4 == "corvane.exe"
        IntOp $0 $0 + 1
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r1, p r2) i .r3'
    ${Loop}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
!macroend

; Asks each window of the class in this session to close (the tray removes its icon and ends,
; the window ends as when its user closes it).
!macro AskToClose class
  StrCpy $1 0
  ${Do}
    FindWindow $1 "${class}" "" 0 $1
    ${If} $1 = 0
      ${Break}
    ${EndIf}
    System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
  ${Loop}
!macroend

; Asks every running corvane.exe to close and waits up to 10 seconds for all of them to end.
; Those of other sessions are not reachable from here: when they are still running the files
; they hold go at the next restart (the callers delete with /REBOOTOK) and the details say so.
!macro CloseDesktopProgramsBody
  !insertmacro CountDesktopPrograms
  ${If} $0 > 0
    DetailPrint "Closing the Corvane window and icons..."
    StrCpy $5 0
    ${Do}
      !insertmacro AskToClose "${TRAY_CLASS}"
      !insertmacro AskToClose "${WINDOW_CLASS}"
      Sleep 500
      IntOp $5 $5 + 1
      !insertmacro CountDesktopPrograms
      ${If} $5 >= ${CLOSE_WAIT_HALF_SECONDS}
        ${Break}
      ${EndIf}
    ${LoopUntil} $0 = 0
    ${If} $0 > 0
      DetailPrint "$0 Corvane program(s) did not close, perhaps of another user who is signed in."
    ${EndIf}
  ${EndIf}
!macroend

!ifdef DESK_EXE
Function CloseDesktopPrograms
  !insertmacro CloseDesktopProgramsBody
FunctionEnd
!endif

Function un.CloseDesktopPrograms
  !insertmacro CloseDesktopProgramsBody
FunctionEnd

; Starts "$INSTDIR\corvane.exe" with the arguments as the user whose desktop this is, not with
; the setup's administrator rights: with a copy of the shell's own access token, as the shell
; itself would start it. $0 is 1 when it started. Where no shell window is named, the owner of
; the desktop window stands for it (wine's explorer has no shell window). Either must be
; explorer.exe: on Windows the desktop window belongs to a system process, whose token must
; never start a program. Nothing starts without a desktop (a silent update that the service
; runs has none) or when a step fails; the tray then starts at the next sign-in.
!macro StartAsDesktopUser arguments
  StrCpy $0 0
  System::Call 'user32::GetShellWindow() p .r1'
  ${If} $1 = 0
    System::Call 'user32::GetDesktopWindow() p .r1'
  ${EndIf}
  ${If} $1 <> 0
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2)'
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r2) p .r3'
    ${If} $3 <> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r3, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i .r6'
      ${GetFileName} $4 $4
      ${If} $6 = 0
      ${OrIf} $4 != "explorer.exe"
        System::Call 'kernel32::CloseHandle(p r3)'
        StrCpy $3 0
      ${EndIf}
    ${EndIf}
    ${If} $3 <> 0
      ; TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY
      System::Call 'advapi32::OpenProcessToken(p r3, i 0xB, *p .r4) i .r6'
      ${If} $6 <> 0
        ; The rights CreateProcessWithTokenW needs, as a primary token (SecurityImpersonation).
        System::Call 'advapi32::DuplicateTokenEx(p r4, i 0x18B, p 0, i 2, i 1, *p .r7) i .r6'
        ${If} $6 <> 0
          System::Call '*(i 104, &i100) p .r8'
          System::Call '*(&i24) p .r9'
          System::Call 'advapi32::CreateProcessWithTokenW(p r7, i 0, w "$INSTDIR\corvane.exe", \
              w `"$INSTDIR\corvane.exe" ${arguments}`, i 0, p 0, w "$INSTDIR", p r8, p r9) i .r6'
          ${If} $6 <> 0
            StrCpy $0 1
            System::Call '*$9(p .r1, p .r2)'
            System::Call 'kernel32::CloseHandle(p r1)'
            System::Call 'kernel32::CloseHandle(p r2)'
          ${EndIf}
          System::Free $8
          System::Free $9
          System::Call 'kernel32::CloseHandle(p r7)'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r4)'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r3)'
    ${EndIf}
  ${EndIf}
!macroend

!ifdef DESK_EXE
; After an install: the tray of whoever installs, so the service's first notice shows now.
Function StartTray
  !insertmacro StartAsDesktopUser "--tray"
  ${If} $0 = 1
    DetailPrint "Corvane's icon is beside the clock."
  ${Else}
    DetailPrint "Corvane's icon appears beside the clock at the next sign-in."
  ${EndIf}
FunctionEnd

; The finish page's "Open Corvane": the window, which starts its tray too.
Function OpenWindow
  !insertmacro StartAsDesktopUser ""
FunctionEnd
!endif
