// The "archive" screen: the archived chats, drawn by the chat list's module.
import { showArchive } from './home.js';

export const render = (ui) => showArchive(ui);
