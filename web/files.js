// Saving bytes as a download.

import { downloadLink, setDoc, curDoc } from './dom.js';

// "zelvo-YYYY-MM-DD.zlbk" of the date's UTC day.
export function backupName(date) {
  const d = date instanceof Date ? date : new Date(date);
  return `zelvo-${d.toISOString().slice(0, 10)}.zlbk`;
}

export function saveBytes(doc, bytes, name) {
  const view = doc.defaultView || globalThis;
  const url = view.URL.createObjectURL(new view.Blob([bytes], { type: 'application/octet-stream' }));
  const was = curDoc();
  setDoc(doc);
  let a;
  try {
    a = downloadLink(url, name);
  } finally {
    setDoc(was);
  }
  doc.body.appendChild(a);
  a.click();
  a.remove();
  view.setTimeout(() => view.URL.revokeObjectURL(url), 60000);
}
