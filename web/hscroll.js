// A row that scrolls sideways without a scrollbar of its own (the system's
// would sit under it with its arrows): the wheel's up and down move it left
// and right while it is wider than its box; keyboard focus scrolls it as
// any box does.
export function wheelSideways(row) {
  row.addEventListener('wheel', (e) => {
    if (row.scrollWidth <= row.clientWidth || e.deltaX !== 0 || e.deltaY === 0) return;
    e.preventDefault();
    row.scrollLeft += e.deltaY;
  }, { passive: false });
  return row;
}
