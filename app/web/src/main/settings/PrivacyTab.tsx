import {
  BarChart3,
  Clock,
  Download,
  EyeOff,
  History as HistoryIcon,
  Lock,
  MessageSquare,
  Mic,
  Sparkles,
  Trash2,
} from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { commands } from '../../native/commands';
import { events } from '../../native/events';
import { t } from '../../native/i18n';
import { startOfToday } from '../../lib/historyFormat';
import { cn } from '../../lib/cn';
import { saveSetting, settingsStore, showToast } from '../../lib/stores';
import { useEvent } from '../../lib/useEvent';
import { Button } from '../../widgets/Button';
import { SectionHeading } from '../../widgets/PageTitle';
import { Select } from '../../widgets/Select';
import { SettingRow } from '../../widgets/SettingRow';
import { Switch } from '../../widgets/Switch';
import { HISTORY_DAYS } from './logic';
import { UsageDataPanel } from './UsageDataPanel';

const numberFormat = new Intl.NumberFormat('en');

/** A small tag at the right of its grid cell: yellow when on. */
export function StatusTag({ on, text }: { on: boolean; text: string }) {
  return (
    <span
      data-on={on}
      className={cn(
        'justify-self-end rounded px-2 py-0.5 text-[12px]',
        on ? 'bg-tint-yellow text-yellow-line' : 'bg-raised text-faint',
      )}
    >
      {text}
    </span>
  );
}

function dayLabel(days: number): string {
  if (days === 365) return t('settings.privacy.year');
  if (days === 0) return t('settings.privacy.never');
  return t('settings.privacy.days', { count: days });
}

/** What the program keeps and what leaves the PC. */
export function PrivacyTab() {
  const settings = settingsStore((s) => s.settings);
  const [count, setCount] = useState<number | null>(null);
  const [confirming, setConfirming] = useState(false);
  const reloadCount = useCallback(() => {
    commands.historyStats(startOfToday()).then(
      (stats) => {
        if (stats && typeof stats.total === 'number') setCount(stats.total);
      },
      () => {},
    );
  }, []);
  useEffect(reloadCount, [reloadCount]);
  useEvent(events.historyChanged, reloadCount);
  if (!settings) return null;
  const total = count ?? 0;
  const formatted = numberFormat.format(total);
  const provider = String(settings.cleanupProvider ?? '');
  const deleteAll = async () => {
    setConfirming(false);
    try {
      await commands.historyDeleteAll();
      showToast(t('settings.privacy.deleted'));
    } catch {
      // silent
    }
  };
  const providerName = t(`cleanup.providers.${provider}.name`, { defaultValue: provider });
  return (
    <div className="flex flex-col gap-1" data-testid="privacy-tab">
      <SectionHeading first text={t('settings.privacy.history')} />
      <SettingRow
        icon={HistoryIcon}
        title={t('settings.privacy.save')}
        sub={t('settings.privacy.saveSub')}
        controls={
          <Switch
            on={settings.historySave !== false}
            label={t('settings.privacy.save')}
            onChange={(on) => void saveSetting('history_save', on)}
          />
        }
      />
      <SettingRow
        join
        icon={Clock}
        title={t('settings.privacy.olderThan')}
        sub={t('settings.privacy.olderThanSub')}
        controls={
          <Select
            label={t('settings.privacy.olderThan')}
            value={typeof settings.historyDays === 'number' ? settings.historyDays : null}
            options={HISTORY_DAYS.map((d) => ({ value: d as number, label: dayLabel(d) }))}
            onChange={(d) => void saveSetting('history_days', d)}
          />
        }
      />
      <SettingRow
        join
        icon={EyeOff}
        title={t('settings.privacy.incognito')}
        sub={t('settings.privacy.incognitoSub')}
        controls={
          <Switch
            on={settings.incognito === true}
            label={t('settings.privacy.incognito')}
            onChange={(on) => void saveSetting('incognito', on)}
          />
        }
      />
      <SettingRow
        join
        icon={Trash2}
        title={t('settings.privacy.deleteAllTitle')}
        sub={
          confirming ? (
            <span className="text-danger" data-testid="delete-sub">
              {t('settings.privacy.confirmDelete', { formatted })}
            </span>
          ) : (
            <span data-testid="delete-sub">{t('settings.privacy.transcripts', { count: total, formatted })}</span>
          )
        }
        controls={
          confirming ? (
            <>
              <Button onClick={() => setConfirming(false)}>{t('settings.privacy.cancel')}</Button>
              <button
                type="button"
                data-testid="confirm-delete"
                onClick={() => void deleteAll()}
                className="h-8 rounded-[6px] bg-danger px-[14px] font-semibold text-bg"
              >
                {t('settings.privacy.deleteAll')}
              </button>
            </>
          ) : (
            <Button className="text-danger" disabled={total === 0} onClick={() => setConfirming(true)}>
              {t('settings.privacy.deleteAll')}
            </Button>
          )
        }
      />
      <SectionHeading text={t('settings.privacy.usageHeading')} />
      <UsageDataPanel on={settings.usageData === true} />
      <SectionHeading text={t('settings.privacy.leavesHeading')} />
      <div
        className="grid items-center gap-x-[14px] gap-y-[10px] rounded-[6px] bg-card px-[18px] py-[14px]"
        style={{ gridTemplateColumns: '22px 1fr auto' }}
        data-testid="leaves"
      >
        <Mic size={18} className="text-muted" />
        <span className="font-semibold">{t('settings.privacy.audio')}</span>
        <span className="flex items-center gap-1 justify-self-end text-[12px] text-ok">
          <Lock size={14} />
          {t('settings.privacy.audioNever')}
        </span>
        <Download size={18} className="text-muted" />
        <span>
          {t('settings.privacy.models')}{' '}
          <span className="text-[12px] text-faint">{t('settings.privacy.modelsWhere')}</span>
        </span>
        <StatusTag on text={t('settings.privacy.always')} />
        <Sparkles size={18} className="text-muted" />
        <span>
          {t('settings.privacy.dictationText')}{' '}
          <span className="text-[12px] text-faint">
            {provider === 'ollama_local'
              ? t('settings.privacy.toLocal')
              : t('settings.privacy.toProvider', { provider: providerName })}
          </span>
        </span>
        <StatusTag
          on={settings.cleanupOn === true}
          text={settings.cleanupOn === true ? t('settings.privacy.cleanupOn') : t('settings.privacy.off')}
        />
        <MessageSquare size={18} className="text-muted" />
        <span>
          {t('settings.privacy.feedback')}{' '}
          <span className="text-[12px] text-faint">{t('settings.privacy.feedbackWhen')}</span>
        </span>
        <StatusTag on text={t('settings.privacy.youSend')} />
        <BarChart3 size={18} className="text-muted" />
        <span>{t('settings.privacy.usage')}</span>
        <StatusTag
          on={settings.usageData === true}
          text={settings.usageData === true ? t('settings.privacy.on') : t('settings.privacy.off')}
        />
      </div>
    </div>
  );
}
