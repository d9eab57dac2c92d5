// A participant's label on its tile. Names are chosen by the participants
// themselves: they only ever become text nodes, never mark-up, each in an
// isolate of its own so that its letters and direction controls never
// reorder the notes beside it.
import { isolate } from '../call/bidi.js';

// Writes the label: the name (the "member" text when unknown), then, when
// there is a note, " · " and the notes in an emphasised element. Notes:
// keys replaced, else not verified; uses the browser build; quiet.
// Without a name record and not quiet, the "member" text alone.
export function setWho(doc, label, rec, texts, quiet) {
  const nodes = [];
  if (!rec && !quiet) {
    nodes.push(doc.createTextNode(texts.member));
  } else {
    const named = rec && typeof rec.name === 'string' && rec.name !== '';
    const verified = rec ? rec.verified === true : true;
    const notes = [];
    if (rec && rec.changed === true) notes.push(texts.changed);
    else if (!verified) notes.push(texts.unverified);
    if (rec && rec.web === true) notes.push(texts.web);
    if (quiet) notes.push(texts.listen);
    nodes.push(named ? isolate(doc, rec.name) : doc.createTextNode(texts.member));
    if (notes.length > 0) {
      nodes.push(doc.createTextNode(' · '));
      const em = doc.createElement('em');
      em.className = 'warn';
      em.appendChild(doc.createTextNode(notes.join(' · ')));
      nodes.push(em);
    }
  }
  label.replaceChildren(...nodes);
}

// A tile's avatar letter: the name's first character in upper case, or "?".
export function initial(name) {
  const s = typeof name === 'string' ? name.trim() : '';
  if (s === '') return '?';
  return Array.from(s)[0].toUpperCase();
}
