// The call pages' English words for every text the hub may leave out or send
// empty, so that a page never shows a bare key or nothing at all.

export const CALL_FALLBACK = Object.freeze({
  alone: "You're the only one in the call",
  busy: 'Line busy',
  calling: 'Calling…',
  camera: 'Camera',
  changed: 'safety number changed!',
  connecting: 'Connecting…',
  elsewhere: 'Call answered on another device',
  end: 'Leave',
  endCall: 'End call',
  ended: 'Call ended',
  flip: 'Flip',
  full: 'The call already has 16 participants',
  hangup: 'Call ended',
  hold: 'On hold — another call',
  listen: 'no sound or camera',
  member: 'Participant',
  mic: 'Microphone',
  missed: 'No answer',
  net: 'No connection',
  no: 'No',
  nocam: 'No access to the camera',
  nomic: 'No access to the microphone',
  offline: 'Waiting for them to answer…',
  offlineWeb: "They're offline: their Zelvo tab is closed",
  peerHold: 'They put the call on hold',
  reconnecting: 'Connection lost, reconnecting…',
  reject: 'They declined the call',
  resume: 'Resume',
  ringingThere: 'Ringing…',
  safety: 'Safety number: it should be the same on their screen',
  speaker: 'Speaker',
  unverified: 'Contact not verified: compare the safety number by voice',
  videoFull: '8 participants already have video on. Join without video?',
  waitAnswer: 'End and answer',
  waitDecline: 'Decline',
  waiting: '{name} is calling',
  web: 'in a browser — weaker protection',
  yes: 'Yes',
  you: 'You',
});

// The page's texts: the hub's words where it sent a non-empty string, the
// English ones otherwise. The group page says "not verified" for short.
export function callTexts(given, page = 'call') {
  const out = {};
  for (const [k, v] of Object.entries(CALL_FALLBACK)) {
    const w = given && typeof given[k] === 'string' && given[k] !== '' ? given[k] : null;
    out[k] = w ?? (page === 'gcall' && k === 'unverified' ? 'not verified' : v);
  }
  return out;
}
