// The few things the group call page reads from or removes in session
// descriptions: which forwarded stream belongs to which participant, and
// the page's own local network addresses.

// Media ID → KID of every media section whose stream ID is "k" and the
// participant's KID in decimal (the media server labels each forwarded
// stream so).
export function midKids(sdp) {
  const out = new Map();
  const sections = String(sdp ?? '').split(/\r?\n(?=m=)/);
  for (const section of sections) {
    if (!section.startsWith('m=')) continue;
    let mid = null;
    let kid = null;
    for (const line of section.split(/\r?\n/)) {
      if (line.startsWith('a=mid:')) mid = line.slice(6).trim();
      const m = /^a=msid:k(\d+)(?:[ \t]|$)/.exec(line);
      if (m) kid = Number(m[1]);
    }
    if (mid !== null && mid !== '' && kid !== null && Number.isSafeInteger(kid)) out.set(mid, kid);
  }
  return out;
}

// Whether a candidate line is a host candidate (a local address).
export function hostCandidate(line) {
  return / typ host( |$)/.test(String(line ?? ''));
}

// The description without its host candidate lines.
export function stripHost(sdp) {
  return String(sdp ?? '')
    .split('\r\n')
    .filter((line) => !(line.startsWith('a=candidate:') && hostCandidate(line)))
    .join('\r\n');
}
