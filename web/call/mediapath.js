// The way a call's media goes, read from a statistics report: the local
// candidate of the pair the transport selected, or, before the transport
// names one, of the nominated pair that has succeeded. Null before either.
export function mediaPath(report) {
  let selected = '';
  let nominated = null;
  report.forEach((r) => {
    if (r.type === 'transport' && r.selectedCandidatePairId) selected = r.selectedCandidatePairId;
    else if (r.type === 'candidate-pair' && r.nominated && r.state === 'succeeded') nominated = r;
  });
  const pair = (selected && report.get(selected)) || nominated;
  if (!pair) return null;
  return { pair: pair.localCandidateId, path: report.get(pair.localCandidateId)?.candidateType ?? '' };
}
