#!/bin/sh
# npm/build.sh [OUT]: the three npm packages as tarballs in OUT (default
# out/npm): tavril-pack-<version>.tgz (the command's shim and the JavaScript
# API), tavril-linux-x64-<version>.tgz and tavril-win32-x64-<version>.tgz
# (the tools of the release archives, made again by cmake/release.sh, with
# their LICENSE and THIRD-PARTY-NOTICES.txt). The sources in npm/ carry no version:
# this script writes the CMake project's version into every package and into
# the main package's optionalDependencies, so all three move in lock-step.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
out=${1:-out/npm}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -n 's/^project(tavril VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "npm/build.sh: no version in CMakeLists.txt's project()" >&2; exit 1; }
linux=out/release/tavril-$version-linux-x86_64.tar.gz
windows=out/release/tavril-$version-windows-x86_64.zip
# Made again every time (a build that is current takes a second), so the
# packages never carry the tools of an older tree.
sh cmake/release.sh >/dev/null

stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage/archives"
(cd "$stage/archives" && cmake -E tar xf "$ROOT/$linux" && cmake -E tar xf "$ROOT/$windows")
linux_tree=$stage/archives/tavril-$version-linux-x86_64
windows_tree=$stage/archives/tavril-$version-windows-x86_64
cp -R npm/tavril-pack npm/linux-x64 npm/win32-x64 "$stage/"
cp LICENSE "$stage/tavril-pack/"
mkdir -p "$stage/linux-x64/bin"
cp "$linux_tree/bin/tavril-pack" "$stage/linux-x64/bin/"
chmod 755 "$stage/linux-x64/bin/tavril-pack"
cp "$linux_tree/share/doc/tavril/LICENSE" "$linux_tree/share/doc/tavril/THIRD-PARTY-NOTICES.txt" "$stage/linux-x64/"
cp "$windows_tree/tavril-pack.exe" "$windows_tree/LICENSE" "$windows_tree/THIRD-PARTY-NOTICES.txt" "$stage/win32-x64/"

node - "$version" "$stage" <<'JS'
const fs = require('fs');
const path = require('path');
const [version, stage] = process.argv.slice(2);
const write = (dir, change) => {
  const file = path.join(stage, dir, 'package.json');
  const manifest = JSON.parse(fs.readFileSync(file, 'utf8'));
  change(manifest);
  fs.writeFileSync(file, JSON.stringify(manifest, null, 2) + '\n');
  return manifest;
};
const platforms = ['linux-x64', 'win32-x64'].map((dir) => write(dir, (m) => { m.version = version; }).name);
write('tavril-pack', (m) => {
  m.version = version;
  const named = Object.keys(m.optionalDependencies).sort().join(' ');
  if (named !== platforms.slice().sort().join(' ')) {
    throw new Error(`tavril-pack's optionalDependencies (${named}) are not the platform packages (${platforms})`);
  }
  for (const name of platforms) m.optionalDependencies[name] = version;
});
JS

rm -f "$out"/*.tgz
for package in tavril-pack linux-x64 win32-x64; do
    (cd "$stage/$package" && npm pack --ignore-scripts --silent --pack-destination "$out" >/dev/null)
done
ls "$out"/*.tgz
