'use strict';
// Shows where the application runs from when a tavril launcher started it.
const { app, BrowserWindow } = require('electron');

app.whenReady().then(() => {
  const window = new BrowserWindow({ width: 720, height: 260 });
  const facts = {
    // The exe unpacked in the cache, e.g.
    // %LOCALAPPDATA%\Tavril Examples\Tavril Demo\1.4.0\Tavril Demo.exe
    'process.execPath': process.execPath,
    "app.getPath('exe')": app.getPath('exe'),
    // resources\app.asar beside that exe.
    'app.getAppPath()': app.getAppPath(),
    // The folder that holds the launcher the user started (a Downloads
    // folder, a USB stick): where portable data beside it would go.
    TAVRIL_ONEFILE_DIRECTORY: process.env.TAVRIL_ONEFILE_DIRECTORY || '(not started by a launcher)',
    TAVRIL_ORIGINAL_ARGV0: process.env.TAVRIL_ORIGINAL_ARGV0 || '',
  };
  const rows = Object.entries(facts)
    .map(([name, value]) => `<tr><th>${name}</th><td>${value.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</td></tr>`)
    .join('');
  window.loadURL(`data:text/html;charset=utf-8,${encodeURIComponent(`<table>${rows}</table>`)}`);
});
app.on('window-all-closed', () => app.quit());
