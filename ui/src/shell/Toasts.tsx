// The toast stack in the window's corner: the notices of the page's operations while no
// sheet or dialog is open (an open one holds them at its foot, below its actions).
import { anyFrameOpen, NoticeList } from '../components/Notices';

export { isLongMessage } from '../components/Notices';

export function ToastStack() {
  if (anyFrameOpen()) return null;
  return <NoticeList class="toast-stack" />;
}
