// The desktop session's D-Bus services as python3-dbusmock stands them in:
// a StatusNotifierWatcher for the tray, the notification daemon (whose
// recorded calls the run reads) and logind with one session, "c1", which
// the programs follow (XDG_SESSION_ID).
import { gdbus } from './world.mjs';

const on = (dest, path) => ['call', '--session', '--dest', dest, '--object-path', path, '--method'];
const WATCHER = on('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher');
const NOTES = on('org.freedesktop.Notifications', '/org/freedesktop/Notifications');
const LOGIND = on('org.freedesktop.login1', '/org/freedesktop/login1');

export async function startTrayWatcher(world) {
  await world.dbusmock('watcher', ['org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher'],
    () => gdbus([...WATCHER, 'org.freedesktop.DBus.Mock.AddMethod', 'org.kde.StatusNotifierWatcher',
      'RegisterStatusNotifierItem', 's', '', '']) === '()');
  gdbus([...WATCHER, 'org.freedesktop.DBus.Mock.AddProperties', 'org.kde.StatusNotifierWatcher',
    "{'IsStatusNotifierHostRegistered': <true>, 'ProtocolVersion': <0>, 'RegisteredStatusNotifierItems': <@as []>}"]);
}

// The notification daemon; `calls()` lists the recorded calls as printed
// lines, `clear()` forgets them.
export async function startNotifications(world) {
  await world.dbusmock('notifications', ['--template', 'notification_daemon', '--parameters', '{"capabilities": "body actions"}'],
    () => gdbus([...NOTES, 'org.freedesktop.Notifications.GetCapabilities']).includes('body'));
  return {
    calls: () => gdbus([...NOTES, 'org.freedesktop.DBus.Mock.GetCalls']).split(/\), \(/),
    clear: () => gdbus([...NOTES, 'org.freedesktop.DBus.Mock.ClearCalls']),
  };
}

export async function startLogind(world) {
  await world.dbusmock('logind', ['--system', '--template', 'logind'],
    () => gdbus([...LOGIND, 'org.freedesktop.DBus.Mock.AddSession', 'c1', 'seat0', String(process.getuid()), 'tester', 'true'])
      .includes('/org/freedesktop/login1/session/c1'));
}

// What a screen locker does: logind's Lock of the session.
export function lockSession() {
  gdbus(['call', '--system', '--dest', 'org.freedesktop.login1', '--object-path', '/org/freedesktop/login1/session/c1',
    '--method', 'org.freedesktop.login1.Session.Lock']);
}
