import type { LucideIcon } from 'lucide-react';
import { useEffect } from 'react';
import { saveSetting, settingsStore, showToast } from '../lib/stores';
import { commands } from '../native/commands';
import { events, subscription } from '../native/events';
import { t } from '../native/i18n';
import type { Hotkey } from '../native/types';
import { Button } from './Button';
import { captureStore, endCapture, sameHotkey, startCapture } from './hotkeyCapture';
import { HotkeyKeys } from './Keycap';
import { SettingRow } from './SettingRow';

export type HotkeySetting = 'hotkey' | 'language_hotkey' | 'paste_hotkey';
const FIELD: Record<HotkeySetting, string> = {
  hotkey: 'hotkey',
  language_hotkey: 'languageHotkey',
  paste_hotkey: 'pasteHotkey',
};

/** One stored hotkey with Change / Set hotkey, Remove, and the capture of a new combination. */
export function HotkeyRow(props: {
  setting: HotkeySetting;
  icon: LucideIcon;
  title: string;
  sub: string;
  join?: boolean;
}) {
  const { setting } = props;
  const hotkey = settingsStore((s) => (s.settings?.[FIELD[setting]] as Hotkey | null | undefined) ?? null);
  const capturing = captureStore((s) => s.owner === setting);

  useEffect(() => {
    if (!capturing) return;
    const release = subscription(() =>
      events.hotkeyCaptured(({ hotkey: captured, error }) => {
        endCapture(setting);
        if (captured) {
          const stored: Record<string, unknown> = settingsStore.getState().settings ?? {};
          const others = (Object.keys(FIELD) as HotkeySetting[])
            .filter((k) => k !== setting)
            .map((k) => stored[FIELD[k]] as Hotkey | null | undefined);
          if (others.some((o) => sameHotkey(o, captured))) showToast(t('settings.hotkeyErrors.in_use'), 'danger', 8000);
          else void saveSetting(setting, captured as never);
        } else if (error && error !== 'cancelled') {
          showToast(t(`settings.hotkeyErrors.${error}`, { defaultValue: error }), 'danger', 8000);
        }
      }),
    );
    commands.hotkeyCapture(true).catch(() => endCapture(setting));
    return () => {
      release();
      void commands.hotkeyCapture(false).catch(() => {});
    };
  }, [capturing, setting]);

  // A row that goes away ends its capture.
  useEffect(() => () => endCapture(setting), [setting]);

  const controls = capturing ? (
    <Button onClick={() => endCapture(setting)}>{t('settings.general.cancel')}</Button>
  ) : hotkey ? (
    <>
      <HotkeyKeys hotkey={hotkey} height={34} />
      <Button onClick={() => startCapture(setting)}>{t('settings.general.change')}</Button>
      {setting !== 'hotkey' && (
        <Button onClick={() => void saveSetting(setting, null)}>{t('settings.general.remove')}</Button>
      )}
    </>
  ) : (
    <>
      <span className="text-[12px] text-faint">{t('settings.general.notSet')}</span>
      <Button onClick={() => startCapture(setting)}>{t('settings.general.setHotkey')}</Button>
    </>
  );
  return (
    <SettingRow
      testId={`hotkey-row-${setting}`}
      icon={props.icon}
      title={props.title}
      join={props.join}
      sub={capturing ? <span className="text-yellow-line">{t('settings.general.capturing')}</span> : props.sub}
      controls={controls}
    />
  );
}
