import { useCallback, useEffect, useState } from 'react';
import { commands } from '../../native/commands';
import { events } from '../../native/events';
import { errorMessage, t } from '../../native/i18n';
import type { UpdateStatus } from '../../native/types';
import { settingsStore, showToast } from '../../lib/stores';
import { useEvent } from '../../lib/useEvent';
import { Button } from '../../widgets/Button';
import { updateLine } from './logic';

/** The updater's state and its one button; follows update-changed while it is shown. */
export function UpdateControl() {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const autoUpdate = settingsStore((s) => s.settings?.autoUpdate !== false);
  const reload = useCallback(() => {
    commands.updateStatus().then(
      (s) => {
        if (s && typeof s === 'object' && typeof s.state === 'string') setStatus(s);
      },
      () => {},
    );
  }, []);
  useEffect(reload, [reload]);
  useEvent(events.updateChanged, reload);
  if (!status) return null;
  const line = updateLine(status, autoUpdate);
  const onClick =
    line.button.kind === 'check'
      ? () => void commands.updateCheck().catch(() => {})
      : () => void commands.updateInstall().catch((error) => showToast(errorMessage(error), 'danger'));
  return (
    <div className="flex items-center gap-3" data-testid="update-control" data-state={String(status.state)}>
      <span className="text-[12px] text-muted">{line.key ? t(line.key, line.vars) : ''}</span>
      <Button primary={line.button.kind === 'restart'} disabled={line.button.disabled} onClick={onClick}>
        {line.button.kind === 'restart' ? t('update.restart') : t('update.check')}
      </Button>
    </div>
  );
}
