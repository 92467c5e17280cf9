# Packs the MSIX package from a Release build made with the msvc-x64 preset:
# the program with Qt's files (cmake --install), the manifest and the assets
# that the build generated, packed with MakeAppx and, given a certificate whose
# subject is the manifest's Publisher, signed with SignTool.
#
#   pwsh packaging/msix/make-msix.ps1 [-BuildDir out/build/msvc-x64] [-Certificate cert.pfx -Password ...]
param(
    [string]$BuildDir = "out/build/msvc-x64",
    [string]$Output = "",
    [string]$Certificate = "",
    [string]$Password = ""
)
$ErrorActionPreference = "Stop"
if (-not $Output) { $Output = Join-Path $BuildDir "kerbnote-companion.msix" }

$layout = Join-Path $BuildDir "msix-layout"
if (Test-Path $layout) { Remove-Item -Recurse -Force $layout }
cmake --install $BuildDir --config Release --prefix $layout
if ($LASTEXITCODE) { throw "cmake --install failed" }
Copy-Item (Join-Path $BuildDir "packaging/msix/AppxManifest.xml") $layout
Copy-Item -Recurse (Join-Path $BuildDir "packaging/msix/Assets") $layout

# The newest Windows SDK's tools.
$sdkBin = Get-ChildItem "${env:ProgramFiles(x86)}\Windows Kits\10\bin\10.*\x64" -Directory |
    Sort-Object { [version]$_.Parent.Name } -Descending | Select-Object -First 1
if (-not $sdkBin) { throw "no Windows 10 SDK found" }
& (Join-Path $sdkBin.FullName "makeappx.exe") pack /d $layout /p $Output /o
if ($LASTEXITCODE) { throw "MakeAppx failed" }

if ($Certificate) {
    & (Join-Path $sdkBin.FullName "signtool.exe") sign /fd SHA256 /f $Certificate /p $Password $Output
    if ($LASTEXITCODE) { throw "SignTool failed" }
}
Write-Host "MSIX package: $Output"
