// The program's version; the program serves its own copy of this file.
export const VERSION = '0';
