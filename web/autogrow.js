// A text field that grows with its text, one line at first, up to its
// style's max-height, and scrolls only past that: a one-line field never
// shows a scrollbar (with arrows, where the system draws them). The height
// follows the text whether the user types or the page sets the value.

const VALUE = globalThis.HTMLTextAreaElement
  ? Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')
  : null;

export function autoGrow(field) {
  field.rows = 1;
  const fit = () => {
    field.style.height = 'auto';
    const max = parseFloat(getComputedStyle(field).maxHeight);
    const want = field.scrollHeight + field.offsetHeight - field.clientHeight;
    const over = Number.isFinite(max) && want > max;
    field.style.height = `${over ? max : want}px`;
    field.style.overflowY = over ? 'auto' : 'hidden';
  };
  field.addEventListener('input', fit);
  // Laid out for the first time, or wrapped anew at another width.
  let width = -1;
  new ResizeObserver(() => {
    if (field.clientWidth === width) return;
    width = field.clientWidth;
    fit();
  }).observe(field);
  Object.defineProperty(field, 'value', {
    configurable: true,
    get() {
      return VALUE.get.call(this);
    },
    set(v) {
      VALUE.set.call(this, v);
      if (this.isConnected) fit();
    },
  });
  return fit;
}
