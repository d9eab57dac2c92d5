// Where a screen opens: a new screen at the top, a redraw where it was, and
// the settings root where the user left it while walking its sections.

const IN_SETTINGS = new Set(['hidden', 'backup', 'transferOut', 'lock']);
const settingsRoot = (r) => Boolean(r) && r.name === 'settings' && !r.arg;
const insideSettings = (r) => Boolean(r) && ((r.name === 'settings' && Boolean(r.arg)) || IN_SETTINGS.has(r.name));

export function makeNavScroll(win, box) {
  let pending = false;
  let saved = null;
  let restore = null;
  return {
    moved(from, to) {
      pending = true;
      restore = null;
      if (settingsRoot(from)) saved = box.scrollTop;
      if (settingsRoot(to)) {
        if (insideSettings(from) && saved !== null) restore = saved;
        else saved = null;
      } else if (!insideSettings(to)) {
        saved = null;
      }
    },
    mounted() {
      if (!pending) return;
      pending = false;
      win.scrollTo(0, 0);
      box.scrollTop = restore === null ? 0 : restore;
      restore = null;
    },
  };
}
