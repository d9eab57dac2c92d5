// Which QR contents the scanner passes on, and in what form. Anything else
// is ignored and scanning goes on.
const B64URL = '[A-Za-z0-9_-]';
const HOST = '[A-Za-z0-9.-]{1,253}(?::[0-9]{1,5})?';
const PLAIN = new RegExp(`^(?:ZL1|ZL2|ZL3|ZLS1|ZLS2):${B64URL}+$`);
const TRANSFER = new RegExp(`^ZLT[12]:[0-9.,]+:[0-9]+:${B64URL}+$`);
const DESK_LINK = new RegExp(`^(?:https://${HOST}/l#)?ZLL[12]:${B64URL}{1,2012}$`);
const SHORT_INVITE = new RegExp(`^https://${HOST}/i#(ZL3:${B64URL}{88,400})$`);
const BYTE_INVITE = [0x5a, 0x4c, 0x32, 0x3a]; // "ZL2:"

function b64url(bytes) {
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// text: what the decoder read; bytes: the raw bytes it reports (optional).
// Returns the text to pass on, or '' for none.
export function qrText(text, bytes) {
  const s = typeof text === 'string' ? text : '';
  if (PLAIN.test(s) || TRANSFER.test(s) || DESK_LINK.test(s)) return s;
  const m = SHORT_INVITE.exec(s);
  if (m) return m[1];
  const raw = bytes ? Array.from(bytes) : [];
  if (raw.length > BYTE_INVITE.length && BYTE_INVITE.every((b, i) => raw[i] === b)) {
    return `ZL2:${b64url(raw.slice(BYTE_INVITE.length))}`;
  }
  return '';
}
