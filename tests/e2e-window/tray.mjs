// The tray as a desktop's tray host meets it: the program's
// StatusNotifierItem, found through the registrations the mock
// StatusNotifierWatcher recorded, and its menu clicked over dbusmenu.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { until } from './world.mjs';

const run = promisify(execFile);
const WATCHER = ['--dest', 'org.kde.StatusNotifierWatcher', '--object-path', '/StatusNotifierWatcher'];

// A call bounded at `seconds`: short while looking for the item, since a
// connection of the program that serves no objects may never answer; as
// long as gdbus's own bound once the item's connection is known. Resolves
// with the printed reply, or '' on an error.
async function call(args, seconds = 2) {
  try {
    return (await run('gdbus', ['call', '--session', '--timeout', String(seconds), ...args])).stdout.trim();
  } catch {
    return '';
  }
}

const ITEM_BOUND = 25;
const BUS = ['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method'];

// The bus names of the connections process `pid` holds.
async function namesOf(pid) {
  const all = ((await call([...BUS, 'org.freedesktop.DBus.ListNames'])).match(/':[\d.]+'/g) || []).map((n) => n.slice(1, -1));
  const pids = await Promise.all(all.map((name) => call([...BUS, 'org.freedesktop.DBus.GetConnectionUnixProcessID', name])));
  return all.filter((_, i) => pids[i] === `(uint32 ${pid},)`);
}

// The tray item of process `pid`: its bus name and menu path.
export async function trayOf(pid) {
  return until(async () => {
    const calls = await call([...WATCHER, '--method', 'org.freedesktop.DBus.Mock.GetCalls']);
    const paths = [...calls.matchAll(/RegisterStatusNotifierItem', \[<'(\/[^']*)'>\]/g)].map((m) => m[1]);
    const tries = (await namesOf(pid)).flatMap((name) => paths.map((path) => ({ name, path })));
    const menus = await Promise.all(tries.map(({ name, path }) => call(['--dest', name, '--object-path', path, '--method',
      'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu'])));
    const i = menus.findIndex((m) => /'\/[^']*'/.test(m));
    return i >= 0 ? { ...tries[i], menu: menus[i].match(/'(\/[^']*)'/)[1] } : null;
  }, `the tray item of process ${pid}`, 30000);
}

// The item's property `name` as gdbus prints it ('' when it did not answer).
export function trayProp(item, name) {
  return call(['--dest', item.name, '--object-path', item.path, '--method', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', name], ITEM_BOUND);
}

// Clicks the menu item labelled `label`, as the tray host does.
export async function clickMenu(item, label) {
  const at = ['--dest', item.name, '--object-path', item.menu, '--method'];
  const layout = await call([...at, 'com.canonical.dbusmenu.GetLayout', '0', '10', '["label"]'], ITEM_BOUND);
  const found = layout.indexOf(`<'${label}'>`);
  if (found < 0) throw new Error(`the tray menu has no "${label}": ${layout}`);
  const open = layout.lastIndexOf('(', found);
  const id = layout.slice(open + 1, layout.indexOf(',', open));
  await call([...at, 'com.canonical.dbusmenu.Event', id, 'clicked', '<int32 0>', '0'], ITEM_BOUND);
}
