// The 36 interface languages in code order, each with its own name as the
// language menu shows it.
export const LANGS = [
  ['be', 'Беларуская'], ['bg', 'Български'], ['bs', 'Bosanski'], ['ca', 'Català'], ['cs', 'Čeština'],
  ['da', 'Dansk'], ['de', 'Deutsch'], ['el', 'Ελληνικά'], ['en', 'English'], ['es', 'Español'],
  ['et', 'Eesti'], ['fi', 'Suomi'], ['fr', 'Français'], ['ga', 'Gaeilge'], ['hr', 'Hrvatski'],
  ['hu', 'Magyar'], ['is', 'Íslenska'], ['it', 'Italiano'], ['lb', 'Lëtzebuergesch'], ['lt', 'Lietuvių'],
  ['lv', 'Latviešu'], ['mk', 'Македонски'], ['mt', 'Malti'], ['nb', 'Norsk bokmål'], ['nl', 'Nederlands'],
  ['pl', 'Polski'], ['pt', 'Português'], ['ro', 'Română'], ['ru', 'Русский'], ['sk', 'Slovenčina'],
  ['sl', 'Slovenščina'], ['sq', 'Shqip'], ['sr', 'Српски'], ['sv', 'Svenska'], ['tr', 'Türkçe'],
  ['uk', 'Українська'],
].map(([code, name]) => Object.freeze({ code, name }));

const CODES = new Set(LANGS.map((l) => l.code));

export function isLang(code) {
  return typeof code === 'string' && CODES.has(code);
}
