import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { cn } from '../lib/cn';

/**
 * A card row: icon column, title and sub text, controls at the right. A joined row hangs under
 * the row above (the 4 px gap of the row column taken back, a card-line separator, square corners
 * where the two meet: app.css squares the upper row's), so the two read as one card. A row
 * without an icon keeps the empty icon column, so its title lines up with the others.
 */
export function SettingRow(props: {
  icon?: LucideIcon;
  title: string;
  sub?: ReactNode;
  controls?: ReactNode;
  join?: boolean;
  testId?: string;
}) {
  const Icon = props.icon;
  return (
    <div
      data-setting-row=""
      data-join={props.join ? '' : undefined}
      data-testid={props.testId}
      className={cn(
        'flex min-h-16 items-center gap-3 rounded-md bg-card px-4 py-2',
        props.join && '-mt-1 rounded-t-none border-t border-card-line',
      )}
    >
      <span className="flex w-[22px] shrink-0 justify-center text-muted">
        {Icon && <Icon size={18} strokeWidth={1.75} />}
      </span>
      <div className="min-w-0 flex-1">
        <div>{props.title}</div>
        {props.sub && <div className="text-[12px] text-faint">{props.sub}</div>}
      </div>
      {props.controls && <div className="flex shrink-0 items-center gap-2.5">{props.controls}</div>}
    </div>
  );
}
