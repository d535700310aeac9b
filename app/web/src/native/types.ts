// Shapes of the command results and event payloads the pages read. Records that later pages
// read in full keep an index signature until those pages describe them.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface Hotkey {
  mods: string[];
  key: number | null;
  keyName: string | null;
}

export interface Settings {
  setupDone: boolean;
  theme?: string;
  [key: string]: unknown;
}

export interface SpeechInfo {
  checked: boolean;
  gpuName: string | null;
  integratedName: string | null;
  usingGpu: boolean;
  gpuFailed: string | null;
}

export interface ModelRow {
  id: string;
  size: number;
  installed: boolean;
  downloaded: number | null;
}

export interface ModelsResult {
  models: ModelRow[];
  active: string | null;
  recommended: string;
}

export interface ModelProgress {
  id: string;
  done: number;
  total: number;
}

export interface MicLevel {
  level: number;
  seconds: number;
  listening: boolean;
}

export interface MicTestResult {
  text: string;
  language: string;
  ms: number;
  onGpu: boolean;
  model: string;
  seconds: number;
  micLost: boolean;
}

export type PillKind =
  | 'idle'
  | 'starting'
  | 'listening'
  | 'transcribing'
  | 'cleaning'
  | 'inserted'
  | 'copied'
  | 'nothing'
  | 'cancelled'
  | 'language'
  | 'error';

export interface PillState {
  kind: PillKind | string;
  app?: string | null;
  micLost?: boolean;
  uncleaned?: boolean;
  reason?: string;
  code?: string;
}

export interface PillLevel {
  level: number;
  seconds: number;
}

export interface Dictated {
  text: string;
  ms: number;
}

export interface HotkeyCaptured {
  hotkey: Hotkey | null;
  error: string | null;
}

export interface HistoryEntry {
  id: string;
  createdAt: string;
  rawText: string;
  finalText: string;
  styleId: string | null;
  appName: string | null;
  language: string;
  durationMs: number;
  insertResult: string;
}

export interface HistoryStats {
  total: number;
  today: number;
  wordsToday: number;
}

export interface Style {
  id: string;
  name: string | null;
  builtIn: boolean;
  prompt: string;
  defaultPrompt: string | null;
}

export interface DictionaryEntry {
  id: string;
  term: string;
  replacement: string | null;
}

export interface DictionaryResult {
  entries: DictionaryEntry[];
  whisperWords: number;
}

export interface CleanupResult {
  ms: number;
  style: string;
  input: string;
  output: string;
}

export interface UsageEvent {
  name: string;
  at: string;
  props: Json;
  sent: boolean;
}

export type UpdateStatus = { [key: string]: unknown };
