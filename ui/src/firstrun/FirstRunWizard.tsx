// Placeholder replaced by the first-run wizard.
export function FirstRunWizard() {
  return <div class="prep" />;
}
