// Choosing the style in use. Verbatim turns cleanup off; any other style is stored first, and
// cleanup is turned on only once that store has been accepted and a cleanup model is set.
import { saveSetting, showToast } from '../lib/stores';
import { t } from '../native/i18n';
import { navStore } from './navStore';

export async function chooseStyle(id: string, hasModel: boolean): Promise<void> {
  if (id === 'verbatim') {
    await saveSetting('cleanup_on', false);
    return;
  }
  // A refused style (deleted meanwhile, for example) must not turn cleanup on with the old one.
  if (!(await saveSetting('style', id))) return;
  if (hasModel) {
    await saveSetting('cleanup_on', true);
  } else {
    showToast(t('cleanup.chooseProviderFirst'), 'warn');
    navStore.setState({ page: 'settings', settingsTab: 'cleanup' });
  }
}
