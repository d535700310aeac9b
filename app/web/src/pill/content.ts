// What the pill shows for a state: icon, main text, muted detail, second line and timer.
import type { Translate } from '../native/errors';
import type { PillState } from '../native/types';

export type PillIcon =
  | 'level-idle'
  | 'level-live'
  | 'spinner'
  | 'sparkles'
  | 'check'
  | 'clipboard'
  | 'mic-off'
  | 'globe'
  | 'cross'
  | 'alert';

export interface PillContent {
  icon: PillIcon;
  main: string;
  detail?: string;
  second?: string;
  timer: boolean;
}

/** Minutes and zero-padded whole seconds: 0:00, 0:59, 1:05, 12:00. */
export function timerText(seconds: number): string {
  const whole = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** null for "idle" (and kinds the page does not know): the page draws nothing then. */
export function pillContent(
  state: PillState,
  t: Translate,
  exists: (key: string) => boolean,
  languageName: (code: string) => string,
): PillContent | null {
  const micLost = state.micLost === true;
  const uncleaned = state.uncleaned === true;
  const lostOrUncleaned = micLost ? t('pill.micLost') : uncleaned ? t('pill.uncleaned') : undefined;
  switch (state.kind) {
    case 'starting':
      return { icon: 'level-idle', main: t('pill.starting'), timer: true };
    case 'listening':
      return { icon: 'level-live', main: t('pill.listening'), timer: true };
    case 'transcribing':
      return { icon: 'spinner', main: t('pill.transcribing'), timer: false };
    case 'cleaning':
      return { icon: 'sparkles', main: t('pill.cleaning'), timer: false };
    case 'inserted': {
      const app = typeof state.app === 'string' && state.app !== '' ? state.app : null;
      return {
        icon: 'check',
        main: t('pill.inserted'),
        detail: app !== null ? t('pill.into', { app }) : undefined,
        second: lostOrUncleaned,
        timer: false,
      };
    }
    case 'copied': {
      const reasonKey = typeof state.reason === 'string' ? `pill.reasons.${state.reason}` : null;
      const second = reasonKey && /^[a-z_]+$/.test(state.reason!) && exists(reasonKey) ? t(reasonKey) : lostOrUncleaned;
      return { icon: 'clipboard', main: t('pill.copied'), second, timer: false };
    }
    case 'nothing':
      return { icon: 'mic-off', main: micLost ? t('pill.micLost') : t('pill.nothing'), timer: false };
    case 'language':
      return { icon: 'globe', main: languageName(String(state.code ?? '')), timer: false };
    case 'cancelled':
      return { icon: 'cross', main: t('pill.cancelled'), timer: false };
    case 'error': {
      const code = String(state.code ?? '');
      const key = `pill.errors.${code}`;
      const main = /^[a-z_]+$/.test(code) && exists(key) ? t(key) : t('pill.errors.transcribe_failed');
      const second =
        code === 'mic_denied' ? t('pill.clickPrivacy') : code === 'no_model' ? t('pill.clickSettings') : undefined;
      return { icon: 'alert', main, second, timer: false };
    }
    default:
      return null;
  }
}
