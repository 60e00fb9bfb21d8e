# Corvane safety probe
# Gathers what Windows says about its own protection and prints one compact JSON object.
# Every question stands alone: one that fails leaves its key empty, null or out.
$ErrorActionPreference = 'SilentlyContinue'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$inv = [Globalization.CultureInfo]::InvariantCulture
$r = [ordered]@{}

function Get-Number($path, $name) {
  $p = Get-ItemProperty -Path $path -Name $name
  if ($p -and $null -ne $p.$name) { return [int64]$p.$name }
  return $null
}

$mp = Get-MpComputerStatus
if ($mp) {
  $r.av = [ordered]@{ on = [bool]$mp.AMServiceEnabled; rt = [bool]$mp.RealTimeProtectionEnabled;
                      age = [int]$mp.AntivirusSignatureAge; mode = [string]$mp.AMRunningMode }
} else { $r.av = $null }

$pref = Get-MpPreference
if ($pref -and $null -ne $pref.EnableControlledFolderAccess) { $r.cfa = [int]$pref.EnableControlledFolderAccess } else { $r.cfa = -1 }

$fw = @(Get-NetFirewallProfile | ForEach-Object { [ordered]@{ n = [string]$_.Name; on = [bool]$_.Enabled } })
if ($fw.Count -gt 0) { $r.fw = $fw } else { $r.fw = $null }

$r.bl = ''
$vol = Get-BitLockerVolume -MountPoint $env:SystemDrive
if ($vol) { $r.bl = [string][int]$vol.ProtectionStatus } else {
  $ev = Get-CimInstance -Namespace 'root\cimv2\Security\MicrosoftVolumeEncryption' -ClassName Win32_EncryptableVolume -Filter "DriveLetter='$($env:SystemDrive)'"
  if ($ev) { $r.bl = [string]$ev.ProtectionStatus }
}

$r.upd = ''
$searcher = (New-Object -ComObject Microsoft.Update.Session).CreateUpdateSearcher()
$count = $searcher.GetTotalHistoryCount()
if ($count -gt 0) {
  $last = $searcher.QueryHistory(0, [Math]::Min($count, 100)) | Where-Object { $_.ResultCode -eq 2 } |
    Sort-Object Date -Descending | Select-Object -First 1
  if ($last) { $r.upd = $last.Date.ToUniversalTime().ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", $inv) }
}
if (-not $r.upd) {
  $fix = Get-HotFix | Where-Object { $_.InstalledOn } | Sort-Object InstalledOn -Descending | Select-Object -First 1
  if ($fix) { $r.upd = $fix.InstalledOn.ToUniversalTime().ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", $inv) }
}

$r.uac = Get-Number 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System' 'EnableLUA'

$sb = Confirm-SecureBootUEFI
if ($null -ne $sb) { $r.sb = [string]$sb } else { $r.sb = '' }

try {
  $r.admins = @(Get-LocalGroupMember -SID 'S-1-5-32-544' -ErrorAction Stop | Where-Object { $_.ObjectClass -eq 'User' } |
    ForEach-Object { ([string]$_.Name -split '\\')[-1] })
} catch { $r.admins = $null }

$r.autorun = Get-Number 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\Explorer' 'NoDriveTypeAutoRun'
$r.rdp = Get-Number 'HKLM:\SYSTEM\CurrentControlSet\Control\Terminal Server' 'fDenyTSConnections'

$uninstall = @('HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\*',
               'HKLM:\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall\*')
$uninstall += @(Get-ChildItem 'Registry::HKEY_USERS' | ForEach-Object {
  "Registry::HKEY_USERS\$($_.PSChildName)\Software\Microsoft\Windows\CurrentVersion\Uninstall\*" })
$r.apps = @(Get-ItemProperty -Path $uninstall | Where-Object { $_.DisplayName } |
  ForEach-Object { ([string]$_.DisplayName).Trim() } | Sort-Object -Unique)

[Console]::Out.Write((ConvertTo-Json -InputObject $r -Compress -Depth 4))
