'use strict';
// electron-builder's afterPack hook: once electron-builder has laid out the
// unpacked Windows application (win-unpacked: the application's exe with its
// version information, resources\app.asar, locales\, the runtime's DLLs),
// tavril-pack packs that folder into one launcher beside it,
// <output folder>\<productFilename>.exe. The cache folder's company, product
// and version come from the exe's version information, which electron-builder
// wrote from package.json (author, productName, version).
const path = require('path');
const { pack } = require('tavril-pack');

exports.default = async function tavrilAfterPack(context) {
  if (context.electronPlatformName !== 'win32') return;
  const { productFilename } = context.packager.appInfo;
  const output = path.join(context.outDir, `${productFilename}.exe`);
  const result = await pack({
    appDir: context.appOutDir,
    output,
    // The application's own exe starts, whatever else lies at the top.
    options: ['--main', `${productFilename}.exe`],
  });
  if (result.stderr) process.stdout.write(result.stderr);
  process.stdout.write(`  • tavril-pack  file=${path.relative(process.cwd(), output)}\n`);
};
