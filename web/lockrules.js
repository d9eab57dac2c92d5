// The page lock's rules that do not depend on the page: which screens leave
// on hiding, the gate that keeps a seal back while a call runs or rings, and
// the hide/return bookkeeping.

// A hidden-chats screen, or one that shows a hidden chat, never stays up
// behind a lock or a hidden page.
export function hideOnLeave(name, sensitive) {
  return name === 'hidden' || sensitive === true;
}

// Sealing stops the engine and would cut a call: while `busy()` a seal only
// waits, and `idle()` runs it once nothing is busy any more.
export function makeSealGate(busy, seal) {
  const gate = {
    waiting: false,
    request(arg) {
      if (busy()) {
        gate.waiting = true;
        return false;
      }
      gate.waiting = false;
      seal(arg);
      return true;
    },
    idle() {
      if (!gate.waiting || busy()) return;
      gate.waiting = false;
      seal();
    },
    cancel() {
      gate.waiting = false;
    },
  };
  return gate;
}

// The moment the user left: after the program's own screen (camera, file
// picker) the host's mark when it has one, else 0; otherwise our own mark.
export function backFrom(selfExit, bridgeLeft, leftAt) {
  if (selfExit) return bridgeLeft > 0 ? bridgeLeft : 0;
  return leftAt;
}

// Hide and return bookkeeping over the platform operations and a clock.
export function makeAway(native, now = () => Date.now()) {
  let leftAt = 0;
  const away = {
    self: false,
    hide() {
      if (native.selfBusy()) {
        away.self = true;
        return false;
      }
      leftAt = now();
      return true;
    },
    async back() {
      if (away.self) {
        away.self = false;
        return backFrom(true, await native.leftAt(), leftAt);
      }
      Promise.resolve(native.leftAt()).catch(() => {});
      return leftAt;
    },
    async drain() {
      await native.leftAt();
    },
  };
  return away;
}
