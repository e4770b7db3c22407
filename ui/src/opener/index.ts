// The two opener calls, loaded on first use.
import { invoke } from '../api/framework';

export async function openUrl(url: string, program?: string): Promise<void> {
  await invoke('plugin:opener|open_url', program === undefined ? { url } : { url, with: program });
}

export function revealItemInDir(paths: string | string[]): Promise<unknown> {
  return invoke('plugin:opener|reveal_item_in_dir', { paths: Array.isArray(paths) ? paths : [paths] });
}
