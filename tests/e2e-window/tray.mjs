// The tray as a desktop's tray host meets it: the program's
// StatusNotifierItem, found through the registrations the mock
// StatusNotifierWatcher recorded, and its menu clicked over dbusmenu.
import { gdbus, until } from './world.mjs';

const WATCHER = ['--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher'];

// A call with a short bound: a connection of the program that serves no
// objects may never answer.
function call(args) {
  return gdbus(['call', '--session', '--timeout', '2', ...args]);
}

// The bus names of the connections process `pid` holds.
function namesOf(pid) {
  const all = call(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
    'org.freedesktop.DBus.ListNames']).match(/':[\d.]+'/g) || [];
  return all.map((n) => n.slice(1, -1)).filter((name) => {
    try {
      return call(['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', name]) === `(uint32 ${pid},)`;
    } catch {
      return false;
    }
  });
}

// The tray item of process `pid`: its bus name and menu path.
export async function trayOf(pid) {
  return until(() => {
    const calls = call([...WATCHER, '--method', 'org.freedesktop.DBus.Mock.GetCalls']);
    const paths = [...calls.matchAll(/RegisterStatusNotifierItem', \[<'([^']+)'>\]/g)].map((m) => m[1]);
    for (const name of namesOf(pid)) {
      for (const path of paths.filter((p) => p.startsWith('/'))) {
        try {
          const menu = call(['--dest', name, '--object-path', path, '--method', 'org.freedesktop.DBus.Properties.Get',
            'org.kde.StatusNotifierItem', 'Menu']).match(/'(\/[^']*)'/);
          if (menu) return { name, path, menu: menu[1] };
        } catch {
          // not this one's item
        }
      }
    }
    return null;
  }, `the tray item of process ${pid}`, 30000);
}

// Clicks the menu item labelled `label`, as the tray host does.
export function clickMenu(item, label) {
  const layout = call(['--dest', item.name, '--object-path', item.menu, '--method', 'com.canonical.dbusmenu.GetLayout',
    '0', '10', '["label"]']);
  const at = layout.indexOf(`<'${label}'>`);
  if (at < 0) throw new Error(`the tray menu has no "${label}": ${layout}`);
  const open = layout.lastIndexOf('(', at);
  const id = layout.slice(open + 1, layout.indexOf(',', open));
  call(['--dest', item.name, '--object-path', item.menu, '--method', 'com.canonical.dbusmenu.Event', id, 'clicked',
    '<int32 0>', '0']);
}
