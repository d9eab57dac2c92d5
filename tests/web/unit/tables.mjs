// Small translation tables for the text engine's tests, served through a
// stand-in for fetch that can hold a language back or fail it.
export const RU = {
  'ui.loading': 'Загрузка из таблицы',
  'ui.hello': 'Привет, {name}',
  'ui.onlyRu': 'только по-русски',
  'ui.minutes': { one: '{n} минута', few: '{n} минуты', many: '{n} минут', other: '{n} минуты' },
  'ui.braces': 'оставить {a{b} и {c}',
  'ui.outer': 'внешний: {inner}',
  'ui.inner': 'внутренний {x}',
  'ui.yesterday': 'вчера',
  'ui.err.known': 'известная ошибка',
  'ui.err.nested': 'ошибка: {why}',
  'ui.timerNames.300': '5 минут',
  'ui.timerNames.30': '30 секунд',
  'ui.lockAfter.60': '1 минута',
  'ui.deskAutoMin.5': '5 минут',
  'ui.colorNames.2': 'синий',
  'ui.colorNames.1': 'зелёный',
  'ui.wallNames.1': 'точки',
};

export const EN = {
  'ui.hello': 'Hello, {name}',
  'ui.minutes': { one: '{n} minute', other: '{n} minutes' },
  'ui.outer': 'outer: {inner}',
  'ui.inner': 'inner {x}',
  'ui.yesterday': 'yesterday',
  'ui.err.known': 'known error',
  'ui.colorNames.1': 'green',
  'ui.colorNames.2': 'blue',
};

// Installs globalThis.fetch over `tables` (code → table, or a function
// returning a promise of a Response). Records the codes asked for.
export function serveTables(tables) {
  const asked = [];
  globalThis.fetch = async (url) => {
    const code = /i18n\/([a-z]+)\.json$/.exec(String(url))[1];
    asked.push(code);
    const entry = tables[code];
    if (typeof entry === 'function') return entry();
    if (!entry) return new Response('missing', { status: 404 });
    return new Response(JSON.stringify(entry), { status: 200 });
  };
  return asked;
}
