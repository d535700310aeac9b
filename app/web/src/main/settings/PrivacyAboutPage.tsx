import { t } from '../../native/i18n';
import { navStore } from '../navStore';
import { AboutTab } from './AboutTab';
import { FeedbackForm } from './FeedbackForm';
import { PrivacyTab } from './PrivacyTab';

/**
 * The Privacy and About tabs with the feedback form, standing on their own until the Settings
 * page's shell hosts them: the Settings page shows the About tab for the "about" tab and the
 * Privacy tab otherwise.
 */
export function PrivacyAboutPage() {
  const tab = navStore((s) => s.settingsTab);
  const feedback = navStore((s) => s.feedback);
  const about = tab === 'about';
  return (
    <div className="flex h-full flex-col overflow-y-auto px-8 py-6" data-testid="settings-page">
      <div role="tablist" className="mb-4 flex gap-2">
        {(['privacy', 'about'] as const).map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={(id === 'about') === about}
            onClick={() => navStore.setState({ settingsTab: id })}
            className="rounded-md px-3 py-1 aria-selected:bg-raised"
          >
            {t(`settings.tabs.${id}`)}
          </button>
        ))}
      </div>
      {about ? <AboutTab /> : <PrivacyTab />}
      {feedback && <FeedbackForm key={feedback} kind={feedback} />}
    </div>
  );
}
