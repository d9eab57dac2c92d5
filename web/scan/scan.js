// The scanner page. This program has no camera scanning of its own, so the
// page only shows why: the text of its "e" parameter, else the English one.
const NO_CAMERA = 'No access to the camera';

export function noCameraText(search) {
  const e = new URLSearchParams(search).get('e');
  return e ? e : NO_CAMERA;
}

const msg = globalThis.document && document.getElementById('msg');
if (msg) msg.textContent = noCameraText(location.search);
