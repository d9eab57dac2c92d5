// Other people's words made safe to isolate: their direction controls are
// balanced so the words cannot reach past the isolate the page puts them in.
// A closer without its opener is dropped (a lone U+2069 would close the
// page's own isolate and leave the rest of the name to reorder the words
// after it), and every opener left open is closed at the end. Shared by the
// call pages and the page kit, so it lives with the call set; `isolate` is
// how the call pages, which reach only this set, put a name in its isolate.

const OPEN_EMBEDDING = new Set([0x202a, 0x202b, 0x202d, 0x202e]);
const OPEN_ISOLATE = new Set([0x2066, 0x2067, 0x2068]);
const PDF = '\u202c';
const PDI = '\u2069';
const CONTROLS = /[\u202a-\u202e\u2066-\u2069]/;

export function balanced(words) {
  const s = String(words ?? '');
  if (!CONTROLS.test(s)) return s;
  // The closer each open control needs, innermost last.
  const open = [];
  let out = '';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (OPEN_EMBEDDING.has(c)) open.push(PDF);
    else if (OPEN_ISOLATE.has(c)) open.push(PDI);
    else if (ch === PDF) {
      // An embedding never closes across an isolate.
      if (open.at(-1) !== PDF) continue;
      open.pop();
    } else if (ch === PDI) {
      // An isolate's end closes the embeddings opened inside it too.
      const at = open.lastIndexOf(PDI);
      if (at < 0) continue;
      open.length = at;
    }
    out += ch;
  }
  return out + open.reverse().join('');
}

// `words` balanced in an isolate of their own: a `bdi` element of `doc`
// (taking its direction from its first strong letter) holding them as one
// text node, for a one-line place (its box cuts them with an ellipsis).
export function isolate(doc, words) {
  const b = doc.createElement('bdi');
  b.appendChild(doc.createTextNode(balanced(words)));
  return b;
}
