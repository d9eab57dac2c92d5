// Sentences with other people's words in them. Each name or text from
// elsewhere (a contact's, a group's or a device's name, someone's message)
// is drawn in an isolate of its own, so its letters and direction controls
// never reorder the words beside it: an Arabic name keeps the words after
// it in place, and an override left open ends with the name. Every place
// that puts such words inside a sentence or beside other words on one line
// builds it here: children for `el`, or one plain string where no element
// can go (a toast, a label for screen readers).
import { el } from './dom.js';
import { balanced } from './call/bidi.js';
import { pieces, sysPieces } from './i18n.js';

// One value in its own isolate (`bdi` takes its direction from its own
// first strong letter).
export const isolated = (words) => el('bdi', null, balanced(words));

const drawn = (list) => list.map((piece) => (typeof piece === 'string' ? piece : isolated(piece.v)));

// The words of a Text {k, p, s} or of a key with parameters, each
// parameter's value isolated.
export const sentence = (x, params) => drawn(pieces(x, params));

// The words of a Text or key as one plain string, for a place that takes
// no element (a toast, an aria-label): each value between U+2068 and U+2069,
// the isolate a string carries in itself.
export const plainSentence = (x, params) =>
  pieces(x, params)
    .map((piece) => (typeof piece === 'string' ? piece : `\u2068${balanced(piece.v)}\u2069`))
    .join('');

// A system line of a chat, the names in it isolated.
export const sysSentence = (m) => drawn(sysPieces(m));

// Non-empty parts joined with " · ", each isolated (a name beside marks).
export function dotted(...parts) {
  const kept = parts.flat().filter((p) => p !== undefined && p !== null && p !== false && String(p) !== '');
  return kept.flatMap((p, i) => (i === 0 ? [isolated(p)] : [' · ', isolated(p)]));
}
