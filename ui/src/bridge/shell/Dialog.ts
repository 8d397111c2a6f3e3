// The shell's native open dialog: a chosen path, or null when the user cancels.
import { shellBridge } from './Bridge';
import type { PickOptions } from '../Types';

export async function openDialog(options: PickOptions): Promise<string | null> {
  const reply = await shellBridge().invoke('dialog_open', { options: { ...options, multiple: false } });
  return typeof reply === 'string' ? reply : null;
}
