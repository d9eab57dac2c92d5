// The run's cast before any program starts: the desktop session's stand-ins
// (keyring, tray watcher, notification daemon, logind), coturn, the relay
// handing out its credentials, tools/sfu, and three phones: A ("Alice") and
// B ("Bob") contacts through an invite, C ("Carol") a contact of A.
import { Phone } from './phone.mjs';
import { startLogind, startNotifications, startTrayWatcher } from './session.mjs';
import { until } from './world.mjs';

// Fills A, B and C with `phone`; B and C get `toA` (A's contact ID on their
// phone) and `onA` (theirs on A's). Resolves with the notification daemon.
export async function startCast(world, { A, B, C }) {
  await world.keyring();
  await startTrayWatcher(world);
  const notifications = await startNotifications(world);
  await startLogind(world);
  const turn = await world.coturn();
  await world.relay(turn);
  await world.sfu(turn.secret);

  A.phone = new Phone(world, 'a');
  B.phone = new Phone(world, 'b');
  C.phone = new Phone(world, 'c');
  await Promise.all([
    A.phone.ask({ cmd: 'create', name: 'Alice' }),
    B.phone.ask({ cmd: 'create', name: 'Bob' }),
    C.phone.ask({ cmd: 'create', name: 'Carol' }),
  ]);
  for (const other of [B, C]) {
    const { link } = await A.phone.ask({ cmd: 'invite' });
    other.toA = (await other.phone.ask({ cmd: 'accept', text: link })).contact;
  }
  const chats = await until(async () => {
    const list = (await A.phone.ask({ cmd: 'chats' })).chats;
    return list.some((c) => c.name === 'Bob') && list.some((c) => c.name === 'Carol') && list;
  }, 'A to know Bob and Carol');
  B.onA = chats.find((c) => c.name === 'Bob').chat;
  C.onA = chats.find((c) => c.name === 'Carol').chat;
  return notifications;
}
