// Mounts the page into #root.
import { render } from 'preact';
import { backend } from './bridge/Backend';
import { PageRoot } from './frame/PageRoot';
import './styles/index.css';

render(<PageRoot backend={backend} />, document.getElementById('root')!);
