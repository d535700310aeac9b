import { BarChart3 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { commands } from '../../native/commands';
import { t } from '../../native/i18n';
import type { Json, UsageEvent } from '../../native/types';
import { saveSetting } from '../../lib/stores';
import { Button } from '../../widgets/Button';
import { SettingRow } from '../../widgets/SettingRow';
import { Switch } from '../../widgets/Switch';
import { exampleUsageEvent } from './logic';

const whenFormat = new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'short' });

function EventEntry(props: { name: string; props: Json; label: string }) {
  return (
    <div data-testid="usage-event">
      <div>
        <span className="font-semibold">{props.name}</span> <span className="text-faint">{props.label}</span>
      </div>
      <div className="font-mono text-[11px] break-all text-muted select-text">{JSON.stringify(props.props)}</div>
    </div>
  );
}

/** The usage-data switch with the list of events that were queued or sent. */
export function UsageDataPanel({ on }: { on: boolean }) {
  const [shown, setShown] = useState(false);
  const [list, setList] = useState<UsageEvent[] | null>(null);
  useEffect(() => {
    if (!shown) return;
    let live = true;
    commands.usageRecent().then(
      (events) => live && setList(Array.isArray(events) ? events : []),
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, [shown, on]);
  const example = (
    <EventEntry name={exampleUsageEvent.name} props={exampleUsageEvent.props} label={t('usage.example')} />
  );
  return (
    <div>
      <SettingRow
        icon={BarChart3}
        title={t('usage.share')}
        sub={t('usage.shareSub')}
        controls={
          <>
            <Button onClick={() => setShown(!shown)}>{shown ? t('usage.hide') : t('usage.see')}</Button>
            <Switch on={on} label={t('usage.share')} onChange={(v) => void saveSetting('usage_data', v)} />
          </>
        }
      />
      {shown && (
        <div
          data-testid="usage-list"
          className="-mt-[3px] flex max-h-[288px] flex-col gap-2 overflow-y-auto rounded-b-md border-t border-card-line bg-card px-[18px] py-3 text-[12px]"
        >
          {list === null ? (
            example
          ) : list.length === 0 ? (
            <>
              <p className="text-faint">{t('usage.nothingYet')}</p>
              {example}
            </>
          ) : (
            list.map((e, i) => (
              <EventEntry
                key={i}
                name={e.name}
                props={e.props}
                label={`${whenFormat.format(new Date(e.at))} · ${e.sent ? t('usage.sent') : t('usage.waiting')}`}
              />
            ))
          )}
        </div>
      )}
    </div>
  );
}
