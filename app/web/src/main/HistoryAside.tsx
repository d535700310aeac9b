// The History page's aside: whether dictation is ready, the hotkey, the microphone, the speech
// model, the style, and today's counts.
import { Cpu, Mic, Sparkles, type LucideIcon } from 'lucide-react';
import { join } from '../lib/cn';
import { formatCount } from '../lib/historyFormat';
import { settingsStore, speechStore, styleName, stylesStore } from '../lib/stores';
import { t } from '../native/i18n';
import type { HistoryStats } from '../native/types';
import { HotkeyKeys } from '../widgets/Keycap';

function Fact({ icon: Icon, value, label }: { icon: LucideIcon; value: string; label: string }) {
  return (
    <div className="flex gap-2.5">
      <Icon size={16} className="mt-0.5 shrink-0 text-faint" />
      <div className="min-w-0">
        <div className="truncate">{value}</div>
        <div className="text-[12px] text-faint">{label}</div>
      </div>
    </div>
  );
}

export function HistoryAside({ stats }: { stats: HistoryStats | null }) {
  const settings = settingsStore((s) => s.settings);
  const active = speechStore((s) => s.models?.active ?? null);
  const usingGpu = speechStore((s) => s.status?.usingGpu === true);
  const styles = stylesStore((s) => s.styles);
  const mic = typeof settings?.mic === 'string' ? settings.mic.trim() : '';
  const cleanupModel = typeof settings?.cleanupModel === 'string' ? settings.cleanupModel : null;
  const style = typeof settings?.style === 'string' ? settings.style : 'clean';
  const cleaning = settings?.cleanupOn === true && style !== 'verbatim';
  return (
    <aside
      className="flex w-[300px] shrink-0 flex-col gap-4 overflow-y-auto bg-panel px-6 py-[22px]"
      data-testid="aside"
    >
      <div className="flex items-center gap-2 text-[11px] font-bold uppercase">
        <span className={join('inline-block h-[7px] w-[7px] rounded-full', active ? 'bg-ok' : 'bg-faint')} />
        {active ? t('home.ready') : t('home.notSetUp')}
      </div>
      <HotkeyKeys height={72} />
      <div className="text-muted">{settings?.hotkeyMode === 'hold' ? t('home.holdHint') : t('home.pressHint')}</div>
      <Fact icon={Mic} value={mic || t('home.defaultMic')} label={t('home.micLabel')} />
      <Fact
        icon={Cpu}
        value={active ? t(`settings.speech.models.${active}.name`, { defaultValue: active }) : t('home.noModel')}
        label={active ? (usingGpu ? t('home.onGpu') : t('home.onCpu')) : t('home.onPc')}
      />
      <Fact
        icon={Sparkles}
        value={cleaning ? styleName(style, styles) : styleName('verbatim', styles)}
        label={
          cleaning
            ? cleanupModel
              ? t('home.styleBy', { model: cleanupModel })
              : t('cleanup.chooseModelFirst')
            : t('home.styleNoCleanup')
        }
      />
      {stats && stats.total > 0 && (
        <div className="mt-auto flex" data-testid="stats">
          <div className="flex-1 pr-3">
            <div className="text-[20px] tabular-nums">{formatCount(stats.today)}</div>
            <div className="text-[12px] text-faint">{t('home.dictationsToday')}</div>
          </div>
          <div className="w-px bg-line" />
          <div className="flex-1 pl-3">
            <div className="text-[20px] tabular-nums">{formatCount(stats.wordsToday)}</div>
            <div className="text-[12px] text-faint">{t('home.words')}</div>
          </div>
        </div>
      )}
    </aside>
  );
}
