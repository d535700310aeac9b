import '../styles/app.css';
import { createRoot } from 'react-dom/client';
import { afterFrames } from '../lib/frames';
import { leaveOutMissingFonts } from '../lib/fonts';
import { commands } from '../native/commands';
import { installPageGuards } from '../native/guards';
import { currentWindow, installDragRegions } from '../native/window';
import { App } from './App';
import { showMainAtStart } from './startup';

installPageGuards();
leaveOutMissingFonts();
installDragRegions();
createRoot(document.getElementById('root')!).render(<App />);
afterFrames(2).then(() =>
  showMainAtStart({ settings: commands.settings, startHidden: commands.startHidden, show: currentWindow.show }),
);
