// The wizard's pure rules: the step order, the country list, the microphone status as level
// events arrive, the trial box's text after a dictation, and the usage default.
import type { MicLevel } from '../native/types';

export const STEPS = ['country', 'mic', 'model', 'try', 'usage'] as const;
export type Step = 'welcome' | (typeof STEPS)[number];

export function nextStep(step: Step): Step {
  if (step === 'welcome') return 'country';
  return STEPS[Math.min(STEPS.indexOf(step) + 1, STEPS.length - 1)];
}

export function previousStep(step: Step): Step {
  const i = STEPS.indexOf(step as (typeof STEPS)[number]);
  return i <= 0 ? 'welcome' : STEPS[i - 1];
}

// ISO 3166-1 alpha-2 and XK: 250 codes.
export const COUNTRY_CODES = (
  'AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW ' +
  'BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI ' +
  'FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IM IN ' +
  'IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME ' +
  'MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF ' +
  'PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV ' +
  'SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE ' +
  'YT ZA ZM ZW XK'
).split(' ');

/** The countries by their shown name in the language's order; a code without a name shows itself. */
export function countryOptions(language: string): { value: string; label: string }[] {
  let names: Intl.DisplayNames | null = null;
  try {
    names = new Intl.DisplayNames([language], { type: 'region', fallback: 'code' });
  } catch {
    names = null;
  }
  const nameOf = (code: string) => {
    try {
      return names?.of(code) || code;
    } catch {
      return code;
    }
  };
  const collator = new Intl.Collator(language);
  return COUNTRY_CODES.map((code) => ({ value: code, label: nameOf(code) })).sort((a, b) =>
    collator.compare(a.label, b.label),
  );
}

export type MicStatus =
  | { kind: 'starting' }
  | { kind: 'on'; level: number; heard: boolean; quietFor: number }
  | { kind: 'error'; code: string; text: string };

export const LOUD_LEVEL = 0.25;
export const RESTART_AT_SECONDS = 28;
export const QUIET_EVENTS = 50;

/** The status after one level event; "restart" when the test is about to reach its end. */
export function onMicLevel(status: MicStatus, event: MicLevel): MicStatus | 'restart' {
  if (event.seconds >= RESTART_AT_SECONDS) return 'restart';
  if (status.kind !== 'on') return status;
  const loud = event.level > LOUD_LEVEL;
  return {
    kind: 'on',
    level: event.level,
    heard: status.heard || loud,
    quietFor: loud ? 0 : status.quietFor + 1,
  };
}

export type MicLine = 'error' | 'starting' | 'heard' | 'quiet' | 'saySomething';
export function micLine(status: MicStatus): MicLine {
  if (status.kind === 'error') return 'error';
  if (status.kind === 'starting') return 'starting';
  if (status.heard) return 'heard';
  return status.quietFor > QUIET_EVENTS ? 'quiet' : 'saySomething';
}

/** The trial box after a dictation: the text alone, or after the box's text and one space. */
export function appendDictated(box: string, text: string): string {
  if (box.trim() === '') return text;
  return `${box.replace(/\s+$/u, '')} ${text}`;
}

/** Seconds with one decimal. */
export const secondsText = (ms: number) => (ms / 1000).toFixed(1);
