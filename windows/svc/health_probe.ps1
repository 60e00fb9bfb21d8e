# Corvane health probe
# Measures the processor, memory, drives, battery, temperature and graphics cards and prints
# one compact JSON object. A measurement that fails leaves its key out.
$ErrorActionPreference = 'SilentlyContinue'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$inv = [Globalization.CultureInfo]::InvariantCulture
$r = [ordered]@{}

$load = Get-CimInstance Win32_PerfFormattedData_PerfOS_Processor -Filter "Name='_Total'"
if ($load) { $r.cpu = [int]$load.PercentProcessorTime }
$cpu = Get-CimInstance Win32_Processor | Select-Object -First 1
if ($cpu) { $r.cpuName = ([string]$cpu.Name).Trim(); $r.cores = [int]$cpu.NumberOfLogicalProcessors }

$os = Get-CimInstance Win32_OperatingSystem
if ($os) {
  $r.memTotal = [int64]$os.TotalVisibleMemorySize * 1024
  $r.memFree = [int64]$os.FreePhysicalMemory * 1024
  $r.boot = $os.LastBootUpTime.ToUniversalTime().ToString('o', $inv)
}

$r.disks = @(Get-CimInstance Win32_LogicalDisk -Filter 'DriveType=3' |
  ForEach-Object { [ordered]@{ n = [string]$_.DeviceID; free = [int64]$_.FreeSpace; size = [int64]$_.Size } })

$b = Get-CimInstance Win32_Battery | Select-Object -First 1
if ($b) {
  $bat = [ordered]@{ pct = [int]$b.EstimatedChargeRemaining; status = [int]$b.BatteryStatus; mins = [int64]$b.EstimatedRunTime }
  $full = Get-CimInstance -Namespace 'root\wmi' -ClassName BatteryFullChargedCapacity | Select-Object -First 1
  if ($full) { $bat.full = [int64]$full.FullChargedCapacity }
  $design = Get-CimInstance -Namespace 'root\wmi' -ClassName BatteryStaticData | Select-Object -First 1
  if ($design) { $bat.design = [int64]$design.DesignedCapacity }
  $cycles = Get-CimInstance -Namespace 'root\wmi' -ClassName BatteryCycleCount | Select-Object -First 1
  if ($cycles) { $bat.cycles = [int64]$cycles.CycleCount }
  $r.bat = $bat
}

$zones = Get-CimInstance -Namespace 'root\wmi' -ClassName MSAcpi_ThermalZoneTemperature |
  Measure-Object -Property CurrentTemperature -Maximum
if ($zones -and $zones.Maximum -gt 0) { $r.temp = [Math]::Round($zones.Maximum / 10 - 273.15, 1) }

# The display driver's own memory figure is right where the controller's 32-bit one is cut off.
$drivers = @(Get-ItemProperty 'HKLM:\SYSTEM\CurrentControlSet\Control\Class\{4d36e968-e325-11ce-bfc1-08002be10318}\0*')
$r.gpus = @(Get-CimInstance Win32_VideoController | ForEach-Object {
  $card = $_
  $ram = [int64]$card.AdapterRAM
  $driver = $drivers | Where-Object { $_.DriverDesc -eq $card.Name -and $_.'HardwareInformation.qwMemorySize' } | Select-Object -First 1
  if ($driver) { $ram = [int64]$driver.'HardwareInformation.qwMemorySize' }
  [ordered]@{ n = [string]$card.Name; ram = $ram } })

$engines = Get-CimInstance Win32_PerfFormattedData_GPUPerformanceCounters_GPUEngine
if ($engines) {
  $sums = @{}
  foreach ($e in $engines) {
    if ([string]$e.Name -match 'engtype_(.+)$') { $sums[$Matches[1]] = [int64]$sums[$Matches[1]] + [int64]$e.UtilizationPercentage }
  }
  if ($sums.Count -gt 0) { $r.gpu = [int][Math]::Min(100, ($sums.Values | Measure-Object -Maximum).Maximum) }
}
$memory = Get-CimInstance Win32_PerfFormattedData_GPUPerformanceCounters_GPUAdapterMemory
if ($memory) { $r.gpuMem = [int64]($memory | Measure-Object -Property DedicatedUsage -Sum).Sum }

$r.topMem = @(Get-Process | Sort-Object WorkingSet64 -Descending | Select-Object -First 5 |
  ForEach-Object { [ordered]@{ n = [string]$_.ProcessName; v = [int64]$_.WorkingSet64 } })
$r.topCpu = @(Get-CimInstance Win32_PerfFormattedData_PerfProc_Process |
  Where-Object { $_.Name -ne '_Total' -and $_.Name -ne 'Idle' } | Sort-Object PercentProcessorTime -Descending |
  Select-Object -First 5 | ForEach-Object { [ordered]@{ n = [string]$_.Name; v = [int64]$_.PercentProcessorTime } })

[Console]::Out.Write((ConvertTo-Json -InputObject $r -Compress -Depth 4))
