// The page bridge: commands, events, the shell's window facility, texts and page guards.
export { invoke, listen, BRIDGE_MISSING, BRIDGE_BAD_REPLY } from './bridge';
export type { EventHandler, Unlisten } from './bridge';
export { commands } from './commands';
export { events, subscription } from './events';
export { currentWindow, installDragRegions } from './window';
export { errorCode } from './errors';
export { i18n, t, errorMessage, languageName, TEXT_LANGUAGE } from './i18n';
export { installPageGuards, isBlockedKey } from './guards';
export * from './types';
