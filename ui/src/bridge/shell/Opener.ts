// Opens a web address in the system browser through the shell.
import { shellBridge } from './Bridge';

export async function openExternal(url: string): Promise<void> {
  await shellBridge().invoke('open_url', { url });
}
