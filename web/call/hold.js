// The hold of a call by another call on the phone (its host takes the audio
// for a second call and gives it back): what the microphone must be, and
// the choice it returns to. {held, saved, mic}: `saved` is the microphone's
// state before the first hold (null while not held), `mic` what it must be
// now. The desktop never holds.

export function holdRecord() {
  return { held: false, saved: null, mic: true };
}

// Another call took the audio; `micOn` is the microphone now. A repeated
// hold keeps the choice saved by the first.
export function holdOn(rec, micOn) {
  return { held: true, saved: rec.held ? rec.saved : Boolean(micOn), mic: false };
}

// The audio came back: the microphone returns to the saved choice.
export function holdOff(rec) {
  if (!rec.held) return rec;
  return { held: false, saved: null, mic: rec.saved !== false };
}

// The microphone button: while held it changes only the saved choice.
export function micPressed(rec) {
  if (rec.held) return { ...rec, saved: !rec.saved };
  return { ...rec, mic: !rec.mic };
}
