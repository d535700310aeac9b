import { Clipboard, Cpu, Keyboard, Mic, Power, SunMoon, Timer, Volume2, Zap, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { cn } from '../../lib/cn';
import { saveSetting, settingsStore, speechStore } from '../../lib/stores';
import { commands } from '../../native/commands';
import { t } from '../../native/i18n';
import { Button } from '../../widgets/Button';
import { HotkeyRow } from '../../widgets/HotkeyRow';
import { MicTestPanel } from '../../widgets/MicTestPanel';
import { ModelList } from '../../widgets/ModelList';
import { SectionHeading } from '../../widgets/PageTitle';
import { Segmented } from '../../widgets/Segmented';
import { Select } from '../../widgets/Select';
import { SettingRow } from '../../widgets/SettingRow';
import { Switch } from '../../widgets/Switch';
import { navStore } from '../navStore';
import { LanguageSection } from './LanguageSection';

// Rows without an icon keep the icon column empty.
const NoIcon = (() => null) as unknown as LucideIcon;
const MINUTES = [2, 5, 10, 15];

/**
 * The microphone choices: the default, the devices, and a stored one not plugged in. Values are
 * the names as the system reports them (the stored setting must match a device exactly); only
 * the labels are trimmed.
 */
export function micOptions(
  devices: string[],
  stored: string | null,
  defaultLabel: string,
  missing: (n: string) => string,
) {
  const options = [{ value: '', label: defaultLabel }, ...devices.map((n) => ({ value: n, label: n.trim() }))];
  if (stored && !devices.includes(stored)) options.push({ value: stored, label: missing(stored.trim()) });
  return options;
}

export function GeneralTab() {
  const settings = settingsStore((s) => s.settings);
  const [devices, setDevices] = useState<string[]>([]);
  useEffect(() => {
    commands.mics().then(
      (names) => setDevices(Array.isArray(names) ? names : []),
      () => setDevices([]),
    );
  }, []);
  if (!settings) return null;
  const mic = (settings.mic as string | null | undefined) ?? null;
  const mode = settings.hotkeyMode === 'hold' ? 'hold' : 'toggle';
  return (
    <div className="flex flex-col gap-1" data-testid="general-tab">
      <SectionHeading first text={t('settings.general.hotkeyHeading')} />
      <HotkeyRow
        setting="hotkey"
        icon={Keyboard}
        title={t('settings.general.dictation')}
        sub={t('settings.general.dictationSub')}
      />
      <SettingRow
        join
        icon={NoIcon}
        title={t('settings.general.mode')}
        sub={t('settings.general.modeSub')}
        controls={
          <Segmented
            label={t('settings.general.mode')}
            value={mode}
            options={[
              { value: 'toggle', label: t('settings.general.toggle') },
              { value: 'hold', label: t('settings.general.hold') },
            ]}
            onChange={(v) => void saveSetting('hotkey_mode', v)}
          />
        }
      />
      <HotkeyRow
        join
        setting="paste_hotkey"
        icon={Clipboard}
        title={t('settings.general.paste')}
        sub={t('settings.general.pasteSub')}
      />
      <SectionHeading text={t('settings.general.micHeading')} />
      <SettingRow
        icon={Mic}
        title={t('settings.general.mic')}
        sub={t('settings.general.micSub')}
        controls={
          <>
            <Select
              label={t('settings.general.mic')}
              value={mic ?? ''}
              options={micOptions(devices, mic, t('settings.general.systemDefault'), (name) =>
                t('settings.general.notConnected', { name }),
              )}
              onChange={(v) => void saveSetting('mic', v === '' ? null : v)}
            />
            <Button onClick={() => navStore.setState({ settingsTab: 'speech' })}>{t('settings.general.test')}</Button>
          </>
        }
      />
      <SettingRow
        join
        icon={Zap}
        title={t('settings.general.keepReady')}
        sub={t('settings.general.keepReadySub')}
        controls={
          <Switch
            on={settings.micKeepReady === true}
            label={t('settings.general.keepReady')}
            onChange={(v) => void saveSetting('mic_keep_ready', v)}
          />
        }
      />
      <SectionHeading text={t('settings.general.dictatingHeading')} />
      <SettingRow
        icon={Volume2}
        title={t('settings.general.sounds')}
        sub={t('settings.general.soundsSub')}
        controls={
          <Switch
            on={settings.sounds !== false}
            label={t('settings.general.sounds')}
            onChange={(v) => void saveSetting('sounds', v)}
          />
        }
      />
      <SettingRow
        join
        icon={Timer}
        title={t('settings.general.maxLength')}
        sub={t('settings.general.maxLengthSub')}
        controls={
          <Select
            label={t('settings.general.maxLength')}
            value={(settings.maxMinutes as number | undefined) ?? 5}
            options={MINUTES.map((n) => ({ value: n, label: t('settings.minutes', { count: n }) }))}
            onChange={(n) => void saveSetting('max_minutes', n)}
          />
        }
      />
      <SectionHeading text={t('settings.general.appHeading')} />
      <SettingRow
        icon={Power}
        title={t('settings.general.startWithWindows')}
        sub={t('settings.general.startWithWindowsSub')}
        controls={
          <Switch
            on={settings.startWithWindows === true}
            label={t('settings.general.startWithWindows')}
            onChange={(v) => void saveSetting('start_with_windows', v)}
          />
        }
      />
      <SettingRow
        join
        icon={SunMoon}
        title={t('settings.general.theme')}
        sub={t('settings.general.themeSub')}
        controls={
          <Select
            label={t('settings.general.theme')}
            value={(settings.theme as string | undefined) ?? 'system'}
            options={[
              { value: 'system', label: t('settings.general.themeSystem') },
              { value: 'light', label: t('settings.general.themeLight') },
              { value: 'dark', label: t('settings.general.themeDark') },
            ]}
            onChange={(v) => void saveSetting('theme', v)}
          />
        }
      />
    </div>
  );
}

type Tone = 'ok' | 'note' | 'plain';
export function SpeechStatusCard() {
  const status = speechStore((s) => s.status);
  let title: string;
  let sub: string;
  let badge: { text: string; tone: Tone } | null = null;
  if (!status || !status.checked) {
    title = t('settings.status.checking');
    sub = t('settings.status.checkingSub');
  } else if (status.gpuFailed) {
    title = t('settings.status.switched');
    sub = t('settings.status.switchedSub');
    badge = { text: t('settings.status.badgeCpu'), tone: 'note' };
  } else if (status.usingGpu && status.gpuName) {
    title = t('settings.status.gpu', { name: status.gpuName });
    sub = t('settings.status.gpuSub');
    badge = { text: t('settings.status.badgeGpu'), tone: 'ok' };
  } else if (status.integratedName) {
    title = t('settings.status.cpu');
    sub = t('settings.status.integratedSub', { name: status.integratedName });
    badge = { text: t('settings.status.badgeCpu'), tone: 'plain' };
  } else {
    title = t('settings.status.cpu');
    sub = t('settings.status.cpuSub');
    badge = { text: t('settings.status.badgeCpu'), tone: 'plain' };
  }
  return (
    <div data-testid="speech-status">
      <SettingRow
        icon={Cpu}
        title={title}
        sub={sub}
        controls={
          badge && (
            <span
              data-tone={badge.tone}
              className={cn(
                'rounded px-2 py-0.5 text-[12px]',
                badge.tone === 'ok' && 'bg-tint-ok text-ok',
                badge.tone === 'note' && 'bg-tint-yellow text-note',
                badge.tone === 'plain' && 'bg-raised text-muted',
              )}
            >
              {badge.text}
            </span>
          )
        }
      />
    </div>
  );
}

export function SpeechTab() {
  return (
    <div className="flex flex-col gap-1" data-testid="speech-tab">
      <SpeechStatusCard />
      <SectionHeading text={t('settings.speechTab.modelHeading')} />
      <ModelList />
      <LanguageSection />
      <SectionHeading text={t('settings.speechTab.testHeading')} />
      <MicTestPanel />
    </div>
  );
}
