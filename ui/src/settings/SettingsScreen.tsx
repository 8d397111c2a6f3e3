// Placeholder replaced by the settings screen.
export function SettingsScreen() {
  return <div class="settings" />;
}
