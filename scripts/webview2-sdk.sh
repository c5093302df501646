#!/usr/bin/env bash
# Restores the Microsoft Edge WebView2 SDK (the NuGet package Microsoft.Web.WebView2 at a pinned version)
# with a minimal `dotnet restore` of a generated project, into a stamped cache folder outside the source
# tree. The Windows build takes WebView2.h and the static loader from it: pass the printed folder as
# ZARVEK_WEBVIEW2_SDK, or let the build find it through the link "webview2-sdk" in the cache.
# Prints the package folder on its last line.
set -euo pipefail

version=1.0.3719.77
root="${ZARVEK_WIN_DEPS_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/zarvek}"
stamp="$(sha256sum "$0" | cut -c1-12)"
cache="$root/nuget-$stamp"
package="$cache/microsoft.web.webview2/$version"

if [ ! -f "$package/.complete" ]; then
  mkdir -p "$root"
  work="$(mktemp -d "$root/webview2-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  # A project that only references the package: restore needs a target framework and nothing else.
  cat >"$work/restore.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$version" /></ItemGroup>
</Project>
XML
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 NUGET_PACKAGES="$cache" \
    dotnet restore "$work/restore.csproj" --nologo -v quiet >&2
  header="$package/build/native/include/WebView2.h"
  loader="$package/build/native/x64/WebView2LoaderStatic.lib"
  for f in "$header" "$loader"; do
    if [ ! -f "$f" ]; then
      echo "webview2-sdk: the package has no $f" >&2
      exit 1
    fi
  done
  touch "$package/.complete"
fi
ln -sfn "nuget-$stamp/microsoft.web.webview2/$version" "$root/webview2-sdk"
echo "$package"
