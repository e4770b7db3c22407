// The clipboard as the views use it.
import { writeClipboardText } from '../api/framework';

// Puts the text on the clipboard; answers whether the clipboard took it.
export async function copyText(text: string): Promise<boolean> {
  try {
    await writeClipboardText(text);
    return true;
  } catch {
    return false;
  }
}
