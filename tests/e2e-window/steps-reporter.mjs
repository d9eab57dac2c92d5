// A reporter for node's test runner that prints each step of the window run
// as one JSON line, {"step", "ok", "ms", "detail"} as the end-to-end run of
// tools/demo prints its own; a skipped step is not ok and says why.
export default async function* steps(source) {
  for await (const { type, data } of source) {
    if (type !== 'test:pass' && type !== 'test:fail') continue;
    const failed = type === 'test:fail';
    if (data.nesting === 0 && !failed) continue;
    if (data.nesting > 1) continue;
    const error = data.details?.error;
    const why = error ? String(error.cause?.message ?? error.cause ?? error.message).split('\n')[0] : '';
    const line = {
      step: data.nesting === 0 ? 'the run' : data.name,
      ok: !failed && !data.skip,
      ms: Math.round(data.details?.duration_ms ?? 0),
      detail: data.skip ? `skipped: ${data.skip === true ? '' : data.skip}` : why,
    };
    yield `${JSON.stringify(line)}\n`;
  }
}
